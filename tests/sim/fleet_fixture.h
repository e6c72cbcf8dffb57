// A small fleet for the simulator's tests: a two-port adapter with bsg and two
// virtual ports on its first port, and a one-port adapter of another driver
// without bsg.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "sdmapi/dv_os.h"
#include "sim/sim.h"

namespace simtest {

inline const char *kFleetJson = R"({
  "adapters": [
    {
      "serial_num": "DV12345678",
      "model_name": "DV2742",
      "driver": "dvfcdrv",
      "driver_version": "10.02.09.100-k",
      "transport": "sysfs-bsg",
      "vendor_id": "0xc3d5", "device_id": "0x7120",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0210",
      "flash": { "size": "0x10000", "sector_size": "0x1000", "fill": "0xff", "hex": "de ad be ef",
                 "regions": [ { "code": "0x14", "start": "0x1000", "size": "0x1000" } ] },
      "nvram": { "size": 512, "fill": 0, "hex": "44564e56" },
      "vpd": { "size": 512, "fill": 0, "hex": "82" },
      "firmware": { "fw_version": "9.08.02", "mpi_version": "1.2.3" },
      "functions": [
        { "pci": "0000:03:00.0", "host": 5,
          "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
          "vports": [
            { "wwnn": "20:01:00:0e:1e:00:00:01", "wwpn": "21:01:00:0e:1e:00:00:01", "host": 7 },
            { "wwnn": "20:02:00:0e:1e:00:00:01", "wwpn": "21:02:00:0e:1e:00:00:01", "host": 8,
              "vport_id": "10" } ] },
        { "pci": "0000:03:00.1",
          "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02",
          "link_state": "Link Down" }
      ]
    },
    {
      "serial_num": "DV87654321",
      "driver": "dvfca",
      "transport": "sysfs",
      "device_id": "0x7101",
      "optrom_start_size": false,
      "functions": [
        { "pci": "0000:81:00.0", "host": 12,
          "wwnn": "20:00:00:0e:1e:00:00:03", "wwpn": "21:00:00:0e:1e:00:00:03" } ]
    }
  ]
})";

inline dvsim::Fleet fleet() { return dvsim::Fleet::from_json(kFleetJson); }

// Whole-file helpers through the seam.
inline std::string seam_read(const std::string &path)
{
    int fd = dv_os->open(path.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return "<open failed>";
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = dv_os->read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    dv_os->close(fd);
    return out;
}

// Writes `text` (and a NUL when `nul`) in one call, as the driver's control
// attributes are written; the errno of a refusal, else 0.
inline int seam_write(const std::string &path, const std::string &text, bool nul = true)
{
    int fd = dv_os->open(path.c_str(), O_WRONLY, 0);
    if (fd < 0)
        return errno;
    ssize_t n = dv_os->write(fd, text.c_str(), text.size() + (nul ? 1 : 0));
    int e = n < 0 ? errno : 0;
    dv_os->close(fd);
    return e;
}

} // namespace simtest
