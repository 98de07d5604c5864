// Writes the udev rule of the suite's disks from the deployment's USB vendor id and product table
// (the built-in ones, or the file ZARNET_DEPLOYMENT names when the package is built):
// udev-rule OUTPUT [VENDOR-ID] (a vendor id given here replaces the deployment's). A USB unit of
// that vendor whose product identifier the table lists is recognised; its CD-ROM unit, where the
// programs send the disk's commands, is opened to the user at the seat, its data units are not;
// its disk units are named by the disk's serial number.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Deploy/Deployment.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: udev-rule OUTPUT [VENDOR-ID]\n");
    return 2;
  }
  if (!deploy::LoadError().empty()) {
    std::fprintf(stderr, "udev-rule: %s\n", deploy::LoadError().c_str());
    return 1;
  }
  const auto hex4 = [](unsigned long id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04lx", id);
    return std::string(text);
  };
  std::string vendor = hex4(deploy::Get().usbVendorId);
  if (argc == 3 && argv[2][0] != '\0') {
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[2], &end, 16);
    if (*end != '\0' || id == 0 || id > 0xFFFF) {
      std::fprintf(stderr, "udev-rule: the vendor id is 1 to 4 hexadecimal digits\n");
      return 2;
    }
    vendor = hex4(id);
  }
  std::set<uint16_t> products;
  for (const auto& [family, ids] : deploy::Get().productIds) products.insert(ids.begin(), ids.end());

  std::ofstream out(argv[1], std::ios::trunc);
  out << "# Units of the secure disk, recognised by the USB vendor identifier " << vendor
      << " and the product\n"
         "# identifiers of the deployment's product table. The user at the seat may open the CD-ROM\n"
         "# unit, where the programs send the disk's commands (discovery and the disk's read commands\n"
         "# need no privileges); the data units (public and secure) are not opened to anyone beyond\n"
         "# the system's defaults: they are mounted through udisks like any removable disk, so that\n"
         "# what one user unlocked is not raw-readable by whoever holds the seat next. Each disk unit\n"
         "# is named by the disk's serial number: /dev/zarnet/SERIAL-disk and /dev/zarnet/SERIAL-cd.\n"
         "# Commands the system keeps to privileged processes go through zarnet-helper.\n"
         "ACTION==\"remove\", GOTO=\"zarnet_end\"\n"
         "SUBSYSTEM!=\"block|scsi_generic\", GOTO=\"zarnet_end\"\n";
  for (const uint16_t product : products) {
    out << "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" << vendor << "\", ATTRS{idProduct}==\"" << hex4(product)
        << "\", GOTO=\"zarnet_unit\"\n";
  }
  out << "GOTO=\"zarnet_end\"\n"
         "LABEL=\"zarnet_unit\"\n"
         "SUBSYSTEM==\"block\", ENV{ID_TYPE}==\"cd\", TAG+=\"uaccess\"\n"
         "SUBSYSTEM==\"scsi_generic\", ATTRS{type}==\"5\", TAG+=\"uaccess\"\n"
         "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL_SHORT}==\"?*\", ENV{ID_TYPE}==\"disk|cd\", "
         "SYMLINK+=\"zarnet/$env{ID_SERIAL_SHORT}-$env{ID_TYPE}\"\n"
         "LABEL=\"zarnet_end\"\n";
  out.close();
  return out ? 0 : 1;
}
