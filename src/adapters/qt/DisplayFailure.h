#pragma once
// Without a display to open, Qt ends the start with a fatal message, after warnings that name its
// platform plugin, and aborts: a screenful and a crash backtrace for what is a plain usage error.
// While begun, this holds Qt's messages back; at the fatal one it prints one line that names the
// display, such as "chirpel: cannot open the display (DISPLAY is not set)", and exits with
// status 1. end() passes on whatever was held, as if nothing had been in between.

namespace chirpel {

class DisplayFailure {
 public:
  DisplayFailure();
  ~DisplayFailure();
  DisplayFailure(const DisplayFailure&) = delete;
  DisplayFailure& operator=(const DisplayFailure&) = delete;

  void end();

 private:
  bool ended_ = false;
};

}  // namespace chirpel
