// The front end of the whole-run target: silent, every warning answered
// Yes; it checks what the public header promises of the calls it gets.
#pragma once
#include <string>

#include <cadmere/cadmere.h>

class FuzzFrontend final : public cadmere::Frontend {
 public:
  void Status(const std::string& text) override;
  void Progress(int percent) override;
  cadmere::WarningAnswer Warning(const std::string& text) override;

  // The status lines of the run so far.
  int statuses() const { return statuses_; }
  const std::string& last_status() const { return last_status_; }

 private:
  int statuses_ = 0;
  std::string last_status_;
};
