// `quorvane-cli ports`: its table, from which its parser, help and manual entry are made, and
// its run.
#include "cli/command_line.h"
#include "cli/device_lines.h"
#include "cli/dpi_tools.h"

namespace qvn::cli {

namespace {

// Binds the command's one flag, its help and its examples to a run that lists HID collections. The
// table names the member that --open sets, and run hands that value to run_ports, whose lines go
// out through print_line.
struct PortsOptions {
  bool open = false;
};

int run(const PortsOptions &options) {
  // Comes before the HID library is set up, so that what is logged while ports are opened lands
  // among the printed lines.
  log_to_stdout();
  std::unique_ptr<HidApi> hid = make_system_hid_api();
  // The HID object is only lent here; run owns it until it returns.
  auto result = run_ports(*hid, options.open, print_line);
  if (!result) return failure("ports", result.error());
  return 0;
}

}  // namespace

const Command &ports_command() {
  // Built once, on the first call; later calls answer the same object.
  static const Command command = make_command<PortsOptions>({
      "ports",
      "list HID collections; mark and optionally open DPI ports",
      {
          {"",
           "Lists every HID collection the HID library enumerates, one line each: vendor "
           "and product ID, usage page and usage, path. DPI ports are marked target=Nordic "
           "or target=TarnA/TarnC. Exits 1 when the HID library lists no collection, saying "
           "why when it can tell."},
      },
      {
          flag_option<PortsOptions>(
              "--open", &PortsOptions::open,
              "also open each DPI port as the DPI monitor does and print the protocol it "
              "detects, or why the monitor would close the port, with the monitor's own log "
              "lines. Nothing is written to the devices. Exits 1 if there is no DPI port to "
              "open or a port cannot be opened "
              "(usually a permission: the hidraw node must be readable and writable)"),
      },
      std::nullopt,
      {
          {{"ports"}, "every HID collection, DPI ports marked with their family"},
          {{"ports", "--open"}, "also open each DPI port and detect its protocol (read only)"},
      },
      nullptr,
      run,
  });
  return command;
}

}  // namespace qvn::cli
