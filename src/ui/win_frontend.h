// The engine's front end as the dialog shows it: the status line, the
// progress bar, warning boxes and the Abort button. One object lives as long
// as the dialog, so the user's answers to warnings hold until the program
// closes. The engine calls it on the worker; the dialog's thread only sets
// the abort and closing flags.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

#include "cadmere/cadmere.h"

class WinFrontend final : public cadmere::Frontend {
 public:
  void Attach(HWND dialog) { dialog_ = dialog; }

  // The file of a batch that the status line is about: each text is shown
  // as "File 2 of 3: Pass 1: analyzing..."; a batch of one has no prefix.
  void SetFile(size_t index, size_t count);

  void Status(const std::string& text) override;
  void Progress(int percent) override;
  // Asks with Yes, No and Cancel, the meaning of each spelt out in the box.
  cadmere::WarningAnswer Warning(const std::string& text) override;
  bool AbortRequested() override;

  // How the conversion of input ended when not Done: "Aborted." on the
  // status line, or the error box, which names the file, after which the
  // status line and the bar are cleared for the next file.
  void ShowEnd(const cadmere::Result& result, const std::filesystem::path& input);

  void RequestAbort() { abort_ = true; }
  void ClearAbort() { abort_ = false; }
  // Once the dialog is closing nothing is shown and every run ends.
  void SetClosing() { closing_ = true; }
  bool Closing() const { return closing_; }

 private:
  HWND dialog_ = nullptr;
  std::wstring prefix_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> closing_{false};
};
