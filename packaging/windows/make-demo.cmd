@echo off
rem Writes stays.inc, windows.inc and lgtpos.inc, the three include files
rem that demo.pov uses, beside this file and demo.pov, with the programs
rem beside them.  Double-click it, or run it in cmd.  The seed is 0, so the
rem picture is the one in the README, unless SOURCE_DATE_EPOCH is set.
setlocal
rem Double-clicked, it runs in a window of its own ("cmd /c" and this file),
rem which closes when it ends: there it waits for a key first, so that its
rem last line can be read.  Run in cmd, it does not.  The command line is
rem compared without its quotes, so that no character of a folder's name
rem can end the comparison; twice, since where cmd has no CMDCMDLINE (wine)
rem the first leaves a quote behind.
set "line=%cmdcmdline:"=%"
set "line=%line:"=%"
set "wait="
if /i not "%line: /c =%"=="%line%" set "wait=1"
set "status=1"
cd /d "%~dp0"
if errorlevel 1 goto failed
if not defined SOURCE_DATE_EPOCH set SOURCE_DATE_EPOCH=0
rigloom.exe
if errorlevel 1 goto failed
panewheel.exe windows.inc Window_Ring 48 300
if errorlevel 1 goto failed
lampscatter.exe 14
if errorlevel 1 goto failed
echo Wrote stays.inc, windows.inc and lgtpos.inc beside demo.pov.
echo Open demo.pov in POV-Ray for Windows and click Run.
set "status=0"
goto end

:failed
echo make-demo: stopped; the line above says why. 1>&2

:end
if defined wait (
  echo Press a key to close this window.
  pause >nul
)
exit /b %status%
