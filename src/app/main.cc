#include "app/app.h"
#include "plugin/cancel.h"
#include "plugin/plugin.h"

int main(int argc, char** argv) {
  quarn::app::Main(
      argc, argv, [](quarn::plugin::Plugin& plugin) { return plugin.Exec(); },
      quarn::plugin::CancelJob);
}
