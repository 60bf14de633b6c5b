// Running a tool on Windows: CreateProcessW with the command line quoted
// as the C runtime reads it, the environment but for SOURCE_DATE_EPOCH,
// and the standard streams as the setting gives them.
#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

std::wstring wide(const std::string& utf8) { return path_of(utf8).wstring(); }

namespace {

// Text a tool wrote on a console stream, with the CR LF that Windows makes
// of each line break there read back as a bare line feed.
std::string console_text(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
      text += out[i];
  return text;
}

// One argument quoted as the C runtime and CommandLineToArgvW read it.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

}  // namespace

Child::Child(const char* program, const std::vector<std::string>& args,
             const std::string& cwd, const Setting& setting)
    : capture_(std::make_unique<TempDir>()) {
  std::wstring line = quoted(wide(program));
  for (const auto& a : args)
    line += L" " + quoted(wide(a));

  // The environment but for SOURCE_DATE_EPOCH, then that as chosen.
  std::wstring env;
  const wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1)
    if (_wcsnicmp(p, L"SOURCE_DATE_EPOCH=", 18) != 0)
      env.append(p).push_back(L'\0');
  FreeEnvironmentStringsW(const_cast<wchar_t*>(block));
  if (setting.epoch)
    env.append(L"SOURCE_DATE_EPOCH=" + wide(*setting.epoch)).push_back(L'\0');
  env.push_back(L'\0');

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  auto create = [&](const char* name) {
    return CreateFileW(wide(capture_->file(name)).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = create("out"), err = create("err");
  for (const auto& [handle, how] :
       {std::pair{&out, setting.out}, std::pair{&err, setting.err}}) {
    if (how == Setting::Err::missing) {
      CloseHandle(*handle);
      *handle = nullptr;
    } else if (how == Setting::Err::not_open) {
      // Open here, but not inherited: in the child the value names
      // nothing.
      SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, 0);
    } else if (how == Setting::Err::broken) {
      HANDLE reader = nullptr, writer = nullptr;
      CloseHandle(*handle);
      *handle = nullptr;
      if (CreatePipe(&reader, &writer, &inherit, 0)) {
        CloseHandle(reader);
        *handle = writer;
      }
    }
  }
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION info = {};
  // Under wine a start now and then fails while many tests start tools
  // at once; it succeeds when tried again.
  for (int attempt = 0; attempt < 5 && process_ == nullptr; ++attempt) {
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, env.data(),
                       wide(cwd).c_str(), &start, &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    } else {
      Sleep(200);
    }
  }
  CloseHandle(in);
  if (out != nullptr)
    CloseHandle(out);
  if (err != nullptr)
    CloseHandle(err);
}
Child::~Child() {
  if (process_ != nullptr)
    CloseHandle(process_);
}
Child::Child(Child&& other) noexcept
    : capture_(std::move(other.capture_)), process_(other.process_) {
  other.process_ = nullptr;
}

Outcome Child::wait() {
  Outcome r;
  DWORD code = 0;
  if (process_ != nullptr &&
      WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process_, &code))
    r.status = static_cast<int>(code);
  // Usage, --help and diagnostics are console text: CR LF here.
  r.out = console_text(read_file(capture_->file("out")));
  r.err = console_text(read_file(capture_->file("err")));
  return r;
}
