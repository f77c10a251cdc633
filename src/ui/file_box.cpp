#include "ui/file_box.h"

#include <commdlg.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

struct FileType {
  const wchar_t* label;
  const wchar_t* patterns;
};

// The first is chosen when the box opens. The containers the engine reads
// belong between the streams and "All files", each on a line of its own
// (MP4, Matroska, MPEG-TS); it reads none of them yet.
constexpr FileType kFileTypes[] = {
    {L"H.264 streams (*.264;*.h264;*.avc;*.26l;*.jsv;*.jvt)", L"*.264;*.h264;*.avc;*.26l;*.jsv;*.jvt"},
    {L"All files", L"*.*"},
};

// Label and patterns of each type, each ended by a NUL; the string's own
// NUL ends the list.
std::wstring FilterList() {
  std::wstring list;
  for (const FileType& type : kFileTypes) {
    list += type.label;
    list += L'\0';
    list += type.patterns;
    list += L'\0';
  }
  return list;
}

// An existing file goes into the name (the box opens in its folder, which
// the system takes from the name before anything else); otherwise the folder
// it names or would lie in, when that exists. A relative name is the
// working folder's, as Start reads it.
void OpenAt(const std::filesystem::path& current, std::vector<wchar_t>& name, std::wstring& folder) {
  if (current.empty()) return;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(current, error);
  if (error) return;
  if (std::filesystem::is_regular_file(full, error)) {
    if (full.native().size() < name.size()) full.native().copy(name.data(), full.native().size());
  } else if (std::filesystem::is_directory(full, error)) {
    folder = full.native();
  } else if (std::filesystem::is_directory(full.parent_path(), error)) {
    folder = full.parent_path().native();
  }
}

}  // namespace

std::filesystem::path ChooseSourceFile(HWND owner, const std::filesystem::path& current) {
  // Room for the longest path the system allows.
  std::vector<wchar_t> name(32768, L'\0');
  std::wstring folder;
  OpenAt(current, name, folder);
  const std::wstring filter = FilterList();
  OPENFILENAMEW box{};
  box.lStructSize = sizeof box;
  box.hwndOwner = owner;
  box.lpstrFilter = filter.c_str();
  box.nFilterIndex = 1;
  box.lpstrFile = name.data();
  box.nMaxFile = DWORD(name.size());
  box.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  box.lpstrTitle = L"Choose Input File";
  // An input has to exist; the working folder stays as it was, since a
  // relative name in the source box is read against it.
  box.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&box) || !name[0]) return std::filesystem::path();
  return std::filesystem::path(name.data());
}
