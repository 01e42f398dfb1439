/*
 * Builds a throwaway device tree on disk and checks which serial ports SysfsPortList finds in it
 * and how it describes them. FakeSysfs makes directories, attribute files and links; a test first
 * creates a device, then its driver or subsystem link, then the tty entry that points at it.
 * enumerate_serial_ports puts the found ports in order, so the expected list is sorted by number
 * and not by creation.
 */
#include "uart/linux/sysfs_port_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "uart/port_list.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

// A small /sys tree shaped like the kernel's: class entries are links into
// the device tree, each with a `device` link up to the device that owns it.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = ::testing::TempDir() + "sysfs-XXXXXX";
    // mkdtemp writes the unique name over the X characters, so it needs the string's own writable
    // buffer.
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "class" / "tty");
    fs::create_directories(root_ / "bus" / "serial-base");
  }
  ~FakeSysfs() {
    // With an error_code the removal reports failure without throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

  // A device directory under devices/, with optional attribute files.
  fs::path device(const std::string& path,
                  std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    const fs::path dir = root_ / "devices" / path;
    fs::create_directories(dir);
    for (const auto& [name, value] : attributes) std::ofstream(dir / name) << value << "\n";
    return dir;
  }
  void driver(const fs::path& device_dir, const std::string& name) {
    const fs::path target = root_ / "bus" / "drivers" / name;
    fs::create_directories(target);
    // A relative link is read from the directory that holds it, hence the path from device_dir to
    // the target.
    fs::create_directory_symlink(fs::relative(target, device_dir), device_dir / "driver");
  }
  void subsystem(const fs::path& device_dir, const std::string& name) {
    fs::create_directory_symlink(fs::relative(root_ / "bus" / name, device_dir),
                                 device_dir / "subsystem");
  }
  // The class entry for `name`, living under `owner`/tty/ with a device link to `owner`.
  void tty(const std::string& name, const fs::path& owner, const char* type = nullptr) {
    const fs::path dir = owner / "tty" / name;
    fs::create_directories(dir);
    // From owner/tty/name, two steps up is the owner itself.
    fs::create_directory_symlink("../..", dir / "device");
    if (type) std::ofstream(dir / "type") << type << "\n";
    link_class(name, dir);
  }
  // Makes no device link, unlike tty(); such entries must stay out of the port list.
  void virtual_tty(const std::string& name) {
    const fs::path dir = root_ / "devices" / "virtual" / "tty" / name;
    fs::create_directories(dir);
    link_class(name, dir);
  }

 private:
  void link_class(const std::string& name, const fs::path& dir) {
    const fs::path entry = root_ / "class" / "tty" / name;
    fs::create_directory_symlink(fs::relative(dir, entry.parent_path()), entry);
  }
  fs::path root_;
};

TEST(SysfsPortList, ListsHardwarePortsWithTheirOwnDescriptions) {
  FakeSysfs sys;
  const std::string usb = "pci0000:00/0000:00:14.0/usb1";
  sys.device(usb + "/1-2",
             {{"idVendor", "1d6b"}, {"product", "KX-R9 Bridge"}, {"manufacturer", "Tarvoni"}});
  // The product strings sit two levels above this directory, on the USB device, so the source has
  // to climb to reach them.
  const fs::path port = sys.device(usb + "/1-2/1-2:1.0/ttyUSB0");
  sys.driver(port, "tarvoni_sio");
  sys.tty("ttyUSB0", port);

  sys.device(usb + "/1-3", {{"idVendor", "2e8a"}, {"product", "Bench Probe"}});
  const fs::path acm = sys.device(usb + "/1-3/1-3:1.0");
  sys.driver(acm, "cdc_acm");
  sys.tty("ttyACM10", acm);

  sys.device(usb + "/1-4", {{"idVendor", "0403"}});  // no strings: the driver names it
  const fs::path plain = sys.device(usb + "/1-4/1-4:1.0/ttyUSB1");
  sys.driver(plain, "tarvoni_sio");
  sys.tty("ttyUSB1", plain);

  // An on-board UART behind the serial-core layers, and an empty legacy slot.
  const fs::path pnp = sys.device("pnp0/00:01");
  sys.driver(pnp, "serial");
  const fs::path ctrl = sys.device("pnp0/00:01/00:01:0");
  sys.subsystem(ctrl, "serial-base");
  sys.driver(ctrl, "ctrl");
  const fs::path base = sys.device("pnp0/00:01/00:01:0/00:01:0.0");
  sys.subsystem(base, "serial-base");
  sys.driver(base, "port");
  // Both serial-base layers have drivers of their own, "port" and "ctrl", yet the description must
  // be "serial" from the pnp device above them.
  sys.tty("ttyS0", base, "4");
  // A type of 0 keeps ttyS1 out of the list, while ttyS0 with type 4 is in it.
  sys.tty("ttyS1", sys.device("platform/serial8250/serial8250:0/serial8250:0.1"), "0");

  // The kernel writes a slash in a device name as an exclamation mark, so this entry must come out
  // as /dev/usb/ttyQ2.
  sys.tty("usb!ttyQ2", sys.device("platform/quirk"));  // no driver, no strings
  sys.virtual_tty("tty0");
  sys.virtual_tty("console");
  // A dangling link must be skipped without spoiling the rest of the list.
  fs::create_directory_symlink("../../devices/missing", sys.root() / "class" / "tty" / "ttyGONE1");

  SysfsPortList source(sys.root());
  const std::vector<UartPortInfo> want = {
      {"/dev/ttyS0", "serial"},         {"/dev/ttyUSB0", "KX-R9 Bridge (Tarvoni)"},
      {"/dev/ttyUSB1", "tarvoni_sio"},  {"/dev/usb/ttyQ2", "Serial port"},
      {"/dev/ttyACM10", "Bench Probe"},
  };
  EXPECT_EQ(enumerate_serial_ports(source), want);
}

TEST(SysfsPortList, MissingTreeGivesNoPorts) {
  SysfsPortList source("/nonexistent-sysfs-root");
  EXPECT_TRUE(source.present_ports().empty());
}

}  // namespace
}  // namespace lumerith
