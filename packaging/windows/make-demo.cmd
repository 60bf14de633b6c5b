@echo off
rem Writes stays.inc, windows.inc and lgtpos.inc, the three include files
rem that demo.pov uses, beside this file and demo.pov, with the programs
rem beside them.  Double-click it, or run it in cmd.  The seed is 0, so the
rem picture is the one in the README, unless SOURCE_DATE_EPOCH is set.
setlocal
cd /d "%~dp0"
if errorlevel 1 exit /b 1
if not defined SOURCE_DATE_EPOCH set SOURCE_DATE_EPOCH=0
rigloom.exe
if errorlevel 1 goto failed
panewheel.exe windows.inc Window_Ring 48 300
if errorlevel 1 goto failed
lampscatter.exe 14
if errorlevel 1 goto failed
echo Wrote stays.inc, windows.inc and lgtpos.inc beside demo.pov.
echo Open demo.pov in POV-Ray for Windows and click Run.
exit /b 0

:failed
echo make-demo: stopped; the line above says why. 1>&2
exit /b 1
