// Writes the udev rule of the suite's disks from the deployment's product table (the built-in one,
// or the file ZARNET_DEPLOYMENT names when the package is built): udev-rule OUTPUT [VENDOR-ID].
// A USB unit whose product identifier the table lists is opened to the user at the seat, and its
// disk units are named by the disk's serial number.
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
  std::string vendor;
  if (argc == 3 && argv[2][0] != '\0') {
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[2], &end, 16);
    if (*end != '\0' || id == 0 || id > 0xFFFF) {
      std::fprintf(stderr, "udev-rule: the vendor id is 1 to 4 hexadecimal digits\n");
      return 2;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04lx", id);
    vendor = text;
  }
  if (!deploy::LoadError().empty()) {
    std::fprintf(stderr, "udev-rule: %s\n", deploy::LoadError().c_str());
    return 1;
  }
  std::set<uint16_t> products;
  for (const auto& [family, ids] : deploy::Get().productIds) products.insert(ids.begin(), ids.end());

  std::ofstream out(argv[1], std::ios::trunc);
  out << "# Units of the secure disk, recognised by the USB product identifiers of the deployment's\n"
         "# product table" << (vendor.empty() ? "" : " and the vendor identifier " + vendor) << ".\n"
         "# The user at the seat may open them (discovery and the disk's read commands need no\n"
         "# privileges), and each disk unit is named by the disk's serial number:\n"
         "# /dev/zarnet/SERIAL-disk and /dev/zarnet/SERIAL-cd. Commands the system keeps to\n"
         "# privileged processes go through zarnet-helper.\n"
         "ACTION==\"remove\", GOTO=\"zarnet_end\"\n"
         "SUBSYSTEM!=\"block|scsi_generic\", GOTO=\"zarnet_end\"\n";
  char id[8];
  for (const uint16_t product : products) {
    std::snprintf(id, sizeof id, "%04x", product);
    out << "SUBSYSTEMS==\"usb\", ";
    if (!vendor.empty()) out << "ATTRS{idVendor}==\"" << vendor << "\", ";
    out << "ATTRS{idProduct}==\"" << id << "\", GOTO=\"zarnet_unit\"\n";
  }
  out << "GOTO=\"zarnet_end\"\n"
         "LABEL=\"zarnet_unit\"\n"
         "TAG+=\"uaccess\"\n"
         "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", ENV{ID_SERIAL_SHORT}==\"?*\", ENV{ID_TYPE}==\"disk|cd\", "
         "SYMLINK+=\"zarnet/$env{ID_SERIAL_SHORT}-$env{ID_TYPE}\"\n"
         "LABEL=\"zarnet_end\"\n";
  out.close();
  return out ? 0 : 1;
}
