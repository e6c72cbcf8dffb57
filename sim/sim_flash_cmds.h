// The simulated driver's flash commands on its ioctl and bsg faces, over the
// one flash model of each adapter that optrom_ctl and optrom also serve, so a
// region written through one transport reads back through every other.
//
// ioctl: 0x0F read (sub-code 0xFFFF: Reserved1 and the response length; a
// region code: that region), 0x0A write (the same addressing, the request
// data), 0x10 the region table as an INT_OPT_ROM_LAYOUT, 0x0C/0x0D and
// 0x11/0x12 the nvram and vpd attributes' bytes, 0x18 activation (sub-codes 1
// to 5, logged as the reset codes the reset attribute takes).
// bsg: command 7 reads and 8 writes at vendor_cmd[1].
//
// Fault keys, one per operation whatever the transport: "optrom.read" and
// "optrom.write" (busy, error, refuse, torn_write, erase_fail, corrupt_store,
// corrupt_read), "nvram.read", "nvram.write", "vpd.read", "vpd.write",
// "reset:<code>" and "reset.write"; each also asked with "@<pci>" first.
// Writes go through the flash model's part (FlashModel::program), which
// journals them and carries out torn writes, failed erases and corrupted
// stores sector by sector. A write that does not cover whole sectors
// on a chip that demands it is refused (EINVAL, or extended status 6).
#pragma once

namespace dvsim {

class Sim;
class IoctlDriver;
class BsgVendor;

void install_ioctl_flash(Sim &sim, IoctlDriver &driver);
void install_bsg_flash(Sim &sim, BsgVendor &bsg);

} // namespace dvsim
