#include "app/app.h"
#include "plugin/host/exec.h"
#include "plugin/job/cancel.h"
#include "signals/signals.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor or writes a line.
  quarn::app::OpenClosedStandardStreams();
  quarn::signals::IgnoreBrokenPipe();
  quarn::app::Main(argc, argv, quarn::plugin::Exec, quarn::plugin::CancelJob);
}
