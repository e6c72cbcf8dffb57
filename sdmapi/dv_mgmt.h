// Persistent LUN names: udev rules that give a LUN's block device and its
// partitions lasting names, keyed on the LUN's SCSI identifier, all in one
// rules file that this API owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_types.h"

constexpr const char *DV_UDEV_RULES_FILE = "/etc/udev/rules.d/99-DV-SAN.rules";
constexpr const char *DV_UDEV_RULES_BACKUP = "/tmp/99-DV-SAN.rules.bkp";
// The buffer that SDGetLunUdevName fills must hold this many bytes: the names,
// each followed by a blank, and a NUL.
constexpr size_t DV_UDEV_NAME_SIZE = 512;
// A rendered rule, its closing quote and newline included.
constexpr size_t DV_UDEV_RULE_MAX = 511;

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> dvapi_split_blanks(std::string_view line);

// One rule: parsed from a line of the rules file or made from a request.
// KERNEL, SUBSYSTEM and SYSFS keep their enclosing quotes, GUID has none.
struct UDEV_RULE {
    std::string KERNEL;
    std::string SUBSYSTEM;
    std::string SYSFS;
    std::string GUID;
    std::vector<std::string> symlink;
};

// A requested rule: the whole-disk rule when is_lun is non-zero, else the
// partition rule, with the blank-separated names. False when the identifier
// or a name holds a character that would break the rule's line (a double
// quote, a comma, a backslash, a control character) or the identifier is empty.
bool dvapi_convert_usernames_to_obj(std::string_view lun_guid, std::string_view app_udev_name, int is_lun,
                                    UDEV_RULE &rule);
// A rule parsed from one line. False when the line lacks one of the kernel,
// subsystem, vendor or identifier pieces: it is not one of ours.
bool dvapi_convert_udevrule_to_obj(std::string_view udev_rule, UDEV_RULE &rule);
// The rule's line, newline included, into work_str: 0, or 1 when it would
// pass DV_UDEV_RULE_MAX characters. The vendor key follows is_udevadm.
int dvapi_convert_udevobj_to_rule(const UDEV_RULE &rule, std::string &work_str);

// The rules file's new content after adding or removing names of the LUN
// with identifier `guid`; false when a rule would not fit or a name is not
// acceptable. Lines other than the two rule kinds of other LUNs stay as they are.
bool dvapi_udev_rules_add(std::string_view file, std::string_view guid, std::string_view names, std::string &out);
bool dvapi_udev_rules_remove(std::string_view file, std::string_view guid, std::string_view names, std::string &out);
// The names of the LUN's last whole-disk rule, each followed by a blank; false
// when the LUN has none.
bool dvapi_udev_rules_find(std::string_view file, std::string_view guid, std::string &names);

// The LUN's identifier from scsi_id, for a device name "/sd<letters>": 0, or 1
// when neither command gave one.
int dvapi_get_lun_guid(const char *name, std::string &lun_guid);

// 0 done, 1 failed. HbaDevPortNum and handle are passed through unused.
int dvapi_set_lun_udev_name(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t HbaDevPortNum,
                            uint16_t tgt_id, uint16_t lun_id, const char *app_udev_name);
int dvapi_delete_lun_udev_name(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t HbaDevPortNum,
                               uint16_t tgt_id, uint16_t lun_id, const char *app_udev_name);
// pudev_name must hold DV_UDEV_NAME_SIZE bytes; it is untouched when no rule matches.
int dvapi_get_lun_udev_name(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t HbaDevPortNum,
                            uint16_t tgt_id, uint16_t lun_id, char *pudev_name);
// Asks udev to apply the rules again.
void dvapi_udevtrigger();

SD_UINT32 SDSetLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                           SD_UINT8 *pUdevName);
SD_UINT32 SDDeleteLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                              SD_UINT8 *pUdevName);
// pUdevName must hold DV_UDEV_NAME_SIZE bytes.
SD_UINT32 SDGetLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                           SD_UINT8 *pUdevName);
