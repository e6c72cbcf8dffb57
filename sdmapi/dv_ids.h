// The one table of the maker's PCI device IDs and of every other value that
// identifies a chip or a board: the device API, the core library, the engine and
// the simulator all take them from here, so that a family test in one layer can
// never disagree with the same test in another.
//
// Two naming schemes meet here. The device API sorts PCI functions into families
// (older, jdxx, jfxx, jgxx, jhxx, jkxx, wdxx, wfxx, wgxx, wbxx); the engine sorts
// them into chip types 0..27 and code-named lines (Tolva, Gresk, Varno, R7K,
// Pruna, the first converged line). Every row below carries both, so the mapping
// between the schemes is this table and nothing else.
//
// Numbering: FC chips live in 0x7xxx, converged functions in 0x8xxx; the second
// hexadecimal digit is the generation (0x71 2 Gb, 0x72 4 Gb, 0x73 8 Gb, 0x74
// 16 Gb, 0x75 16/32 Gb with two image sets, 0x78 32/64 Gb) or, for converged
// chips, the line (0x81 first converged, 0x82 R7K, 0x83 Varno, 0x84 Pruna).
// iSCSI functions are 0x80xx because iSCSI boot images only carry the low byte.
#pragma once

#include <cstddef>
#include <cstdint>

// PCI vendor IDs.
constexpr uint16_t DV_VENDOR_MAKER = 0xC3D5;   // the adapter maker
constexpr uint16_t DV_VENDOR_SERVER = 0xC3E7;  // the server vendor whose boards carry their own serial numbers
// The OEM subsystem vendor whose boards make the 4 Gb PCI Express chip a converged adapter.
constexpr uint16_t DV_VENDOR_CNA_OEM = 0xC3E9;

// Device-API families.
enum dv_family : uint8_t {
    DV_FAM_NONE,   // not served by the device API
    DV_FAM_OLDER,  // the older FC chips up to jcxx (the jbxx/jcxx list)
    DV_FAM_JDXX,
    DV_FAM_JFXX,
    DV_FAM_JGXX,
    DV_FAM_JHXX,
    DV_FAM_JKXX,
    DV_FAM_WDXX,
    DV_FAM_WFXX,
    DV_FAM_WGXX,
    DV_FAM_WBXX,
    DV_FAM_COUNT
};

constexpr uint16_t dv_fam_bit(dv_family f) { return static_cast<uint16_t>(1u << f); }

// The engine's code-named chip lines.
enum dv_line : uint8_t {
    DV_LINE_NONE,
    DV_LINE_VORDA,            // the FCoE bridge chip (whxx)
    DV_LINE_FIRST_CONVERGED,  // chip types 14 and 15
    DV_LINE_R7K,              // chip types 16 to 19
    DV_LINE_VARNO,            // chip types 20 to 24
    DV_LINE_TOLVA,            // chip type 25 (the Tessark boards are part of it)
    DV_LINE_PRUNA,            // chip type 26 and its NIC and iSCSI functions
    DV_LINE_GRESK,            // chip type 27
};

// The function a PCI device ID stands for; boot-code kinds are named by it.
enum dv_function : uint8_t {
    DV_FN_FC,
    DV_FN_FCOE,
    DV_FN_NIC,
    DV_FN_ISCSI,
    DV_FN_NIC_PARTITION,
    DV_FN_OTHER,  // a converged function that no boot-code kind names
};

// Built-in flash layouts of the adapters without a flash layout table.
enum dv_builtin_layout : uint8_t {
    DV_LAYOUT_DEFAULT,      // 128 KiB as region 0xFF and region 0x02 (also every unlisted ID)
    DV_LAYOUT_JFXX,         // the 18-region jfxx layout
    DV_LAYOUT_JDXX,         // the 7-region jdxx layout
    DV_LAYOUT_1M_REGION6,   // older chip: 1 MiB, region 0x06
    DV_LAYOUT_128K_REGION4, // another older chip: 128 KiB, region 0x04
    DV_LAYOUT_1M_REGION5,   // the jcxx chip of chip type 5 (its boot code and firmware in region 0x05): 1 MiB
};

// Chip-type flags that are not a whole chip type.
constexpr uint8_t DV_F_32GB = 0x01;     // the two 32 Gb chips of type 25
constexpr uint8_t DV_F_64GB = 0x02;     // the type 27 chips with 64 Gb (all but the two highest IDs)
constexpr uint8_t DV_F_TESSARK = 0x04;  // the four type 25 chips of the Tessark boards
constexpr uint8_t DV_F_CNA = 0x08;      // a converged adapter whatever its board
constexpr uint8_t DV_F_CNA_OEM = 0x10;  // converged only on the boards of DV_VENDOR_CNA_OEM
constexpr uint8_t DV_F_PELKOR = 0x20;   // the chip of the Pelkor board (the lower type 24 ID)

// A device ID without a row in the chip-type table.
constexpr int8_t DV_TRC_NONE = -1;
// The chip type that every unlisted device ID gets.
constexpr int DV_TRC_UNLISTED = 12;

struct dv_device_id {
    uint16_t id;
    int8_t trc;             // chip type 0..27, or DV_TRC_NONE
    dv_family family;       // device-API family
    dv_line line;           // engine's code-named line
    dv_function function;
    uint8_t speeds;         // default supported-speed mask when sysfs names none
    uint8_t flags;          // DV_F_*
    dv_builtin_layout layout;
    const char *what;
};

// clang-format off
inline constexpr dv_device_id dv_device_ids[] = {
    // id      trc  family        line                     function           speeds flags                 layout
    // Older FC chips: the jbxx/jcxx list of the device API, chip types 0 to 7.
    {0x7001,  0, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x01, 0,                    DV_LAYOUT_128K_REGION4, "1 Gb FC, the line before jbxx"},
    {0x7011,  1, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x01, 0,                    DV_LAYOUT_1M_REGION6,   "jbxx 1 Gb FC"},
    {0x7120,  2, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_DEFAULT,      "jcxx 2 Gb FC"},
    {0x7121,  3, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_DEFAULT,      "jcxx 2 Gb FC"},
    {0x7122,  4, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_DEFAULT,      "jcxx 2 Gb FC"},
    {0x7123,  5, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_1M_REGION5,   "jcxx 2 Gb FC, multiboot (legacy region update)"},
    {0x7130,  6, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_DEFAULT,      "2 Gb FC, PCI-X, second line"},
    {0x7131,  7, DV_FAM_OLDER, DV_LINE_NONE,            DV_FN_FC,            0x03, 0,                    DV_LAYOUT_DEFAULT,      "2 Gb FC, PCI-X, second line"},
    // jdxx family: the 4 Gb chips and the FCoE bridge (whxx), chip types 8 to 11 and 13.
    {0x7240,  8, DV_FAM_JDXX,  DV_LINE_NONE,            DV_FN_FC,            0x0B, 0,                    DV_LAYOUT_JDXX,         "4 Gb FC, second line"},
    {0x7241,  9, DV_FAM_JDXX,  DV_LINE_NONE,            DV_FN_FC,            0x0B, 0,                    DV_LAYOUT_JDXX,         "4 Gb FC, second line"},
    {0x7250, 10, DV_FAM_JDXX,  DV_LINE_NONE,            DV_FN_FC,            0x0B, 0,                    DV_LAYOUT_JDXX,         "jdxx 4 Gb FC, PCI-X"},
    {0x7251, 11, DV_FAM_JDXX,  DV_LINE_NONE,            DV_FN_FC,            0x0B, DV_F_CNA_OEM,         DV_LAYOUT_JDXX,         "jdxx 4 Gb FC, PCI Express"},
    {0x7260, 13, DV_FAM_JDXX,  DV_LINE_VORDA,           DV_FN_FCOE,          0x0B, DV_F_CNA,             DV_LAYOUT_JDXX,         "whxx FCoE bridge (Vorda)"},
    // jfxx family: 8 Gb FC, chip type 12.
    {0x7380, 12, DV_FAM_JFXX,  DV_LINE_NONE,            DV_FN_FC,            0x1B, 0,                    DV_LAYOUT_JFXX,         "jfxx 8 Gb FC"},
    {0x7381, 12, DV_FAM_JFXX,  DV_LINE_NONE,            DV_FN_FC,            0x1B, 0,                    DV_LAYOUT_JFXX,         "jfxx 8 Gb FC"},
    // First converged line: chip types 14 (NIC) and 15 (FCoE, the wdxx adapters).
    {0x8100, 14, DV_FAM_NONE,  DV_LINE_FIRST_CONVERGED, DV_FN_NIC,           0x01, 0,                    DV_LAYOUT_DEFAULT,      "first converged, NIC function"},
    {0x8110, 15, DV_FAM_WDXX,  DV_LINE_FIRST_CONVERGED, DV_FN_FCOE,          0x04, DV_F_CNA,             DV_LAYOUT_DEFAULT,      "wdxx converged, FCoE function"},
    // R7K line: chip types 16 to 19; type 17 is the wfxx chip.
    {0x8200, 16, DV_FAM_NONE,  DV_LINE_R7K,             DV_FN_NIC,           0x01, 0,                    DV_LAYOUT_DEFAULT,      "R7K converged, NIC function"},
    {0x8210, 17, DV_FAM_WFXX,  DV_LINE_R7K,             DV_FN_FCOE,          0x04, DV_F_CNA,             DV_LAYOUT_DEFAULT,      "wfxx R7K converged, FCoE function"},
    {0x8020, 18, DV_FAM_NONE,  DV_LINE_R7K,             DV_FN_ISCSI,         0x01, 0,                    DV_LAYOUT_DEFAULT,      "R7K converged, iSCSI function"},
    {0x8201, 19, DV_FAM_NONE,  DV_LINE_R7K,             DV_FN_NIC_PARTITION, 0x01, 0,                    DV_LAYOUT_DEFAULT,      "R7K converged, NIC partition"},
    {0x8211, DV_TRC_NONE, DV_FAM_WFXX, DV_LINE_NONE,    DV_FN_FCOE,          0x04, 0,                    DV_LAYOUT_DEFAULT,      "wfxx converged without a chip type of its own"},
    // Varno line: chip types 20 to 24; type 21 is the wgxx chip, type 24 the jgxx FC sibling.
    {0x8300, 20, DV_FAM_NONE,  DV_LINE_VARNO,           DV_FN_NIC,           0x01, 0,                    DV_LAYOUT_DEFAULT,      "Varno converged, NIC function"},
    {0x8310, 21, DV_FAM_WGXX,  DV_LINE_VARNO,           DV_FN_FCOE,          0x04, DV_F_CNA,             DV_LAYOUT_DEFAULT,      "wgxx Varno converged, FCoE function"},
    {0x8311, 21, DV_FAM_WGXX,  DV_LINE_VARNO,           DV_FN_FCOE,          0x04, DV_F_CNA,             DV_LAYOUT_DEFAULT,      "wgxx Varno converged, FCoE function"},
    {0x8030, 22, DV_FAM_NONE,  DV_LINE_VARNO,           DV_FN_ISCSI,         0x01, 0,                    DV_LAYOUT_DEFAULT,      "Varno converged, iSCSI function"},
    {0x8301, 23, DV_FAM_NONE,  DV_LINE_VARNO,           DV_FN_OTHER,         0x01, 0,                    DV_LAYOUT_DEFAULT,      "Varno converged, fifth function"},
    {0x7460, 24, DV_FAM_JGXX,  DV_LINE_VARNO,           DV_FN_FC,            0x38, DV_F_PELKOR,          DV_LAYOUT_DEFAULT,      "jgxx 16 Gb FC (Varno)"},
    {0x7461, 24, DV_FAM_JGXX,  DV_LINE_VARNO,           DV_FN_FC,            0x38, 0,                    DV_LAYOUT_DEFAULT,      "jgxx 16 Gb FC (Varno)"},
    // Tolva line: chip type 25, two image sets. 0x7524 sits in the API's jgxx family.
    {0x7520, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, 0,                    DV_LAYOUT_DEFAULT,      "jhxx 16 Gb FC (Tolva)"},
    {0x7521, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, 0,                    DV_LAYOUT_DEFAULT,      "jhxx 16 Gb FC (Tolva)"},
    {0x7524, 25, DV_FAM_JGXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x38, 0,                    DV_LAYOUT_DEFAULT,      "16 Gb FC (Tolva) on jgxx boards"},
    {0x7525, 25, DV_FAM_NONE,  DV_LINE_TOLVA,           DV_FN_FC,            0x01, 0,                    DV_LAYOUT_DEFAULT,      "16 Gb FC (Tolva), not served by the API"},
    {0x7530, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, DV_F_32GB,            DV_LAYOUT_DEFAULT,      "jhxx 32 Gb FC (Tolva)"},
    {0x7531, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, DV_F_32GB,            DV_LAYOUT_DEFAULT,      "jhxx 32 Gb FC (Tolva)"},
    {0x7540, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, DV_F_TESSARK,         DV_LAYOUT_DEFAULT,      "jhxx FC (Tolva, Tessark boards)"},
    {0x7541, 25, DV_FAM_JHXX,  DV_LINE_TOLVA,           DV_FN_FC,            0x70, DV_F_TESSARK,         DV_LAYOUT_DEFAULT,      "jhxx FC (Tolva, Tessark boards)"},
    {0x7542, 25, DV_FAM_NONE,  DV_LINE_TOLVA,           DV_FN_FC,            0x01, DV_F_TESSARK,         DV_LAYOUT_DEFAULT,      "FC (Tolva, Tessark boards), not served by the API"},
    {0x7543, 25, DV_FAM_NONE,  DV_LINE_TOLVA,           DV_FN_FC,            0x01, DV_F_TESSARK,         DV_LAYOUT_DEFAULT,      "FC (Tolva, Tessark boards), not served by the API"},
    // Pruna line: chip type 26 (the higher ID is the wbxx converged adapter) and its other functions.
    {0x8400, DV_TRC_NONE, DV_FAM_NONE, DV_LINE_PRUNA,   DV_FN_NIC,           0x01, 0,                    DV_LAYOUT_DEFAULT,      "Pruna NIC function"},
    {0x8040, DV_TRC_NONE, DV_FAM_NONE, DV_LINE_PRUNA,   DV_FN_ISCSI,         0x01, 0,                    DV_LAYOUT_DEFAULT,      "Pruna iSCSI function"},
    {0x8410, 26, DV_FAM_NONE,  DV_LINE_PRUNA,           DV_FN_FCOE,          0x01, 0,                    DV_LAYOUT_DEFAULT,      "Pruna FCoE function, not served by the API"},
    {0x8411, 26, DV_FAM_WBXX,  DV_LINE_PRUNA,           DV_FN_FCOE,          0x04, DV_F_CNA,             DV_LAYOUT_DEFAULT,      "wbxx Pruna converged, FCoE function"},
    // Gresk line: chip type 27, the jkxx family, two image sets.
    {0x7800, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7801, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7802, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7803, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7804, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7805, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7806, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7807, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7808, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, DV_F_64GB,            DV_LAYOUT_DEFAULT,      "jkxx 64 Gb FC (Gresk)"},
    {0x7809, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, 0,                    DV_LAYOUT_DEFAULT,      "jkxx 32 Gb FC (Gresk)"},
    {0x780A, 27, DV_FAM_JKXX,  DV_LINE_GRESK,           DV_FN_FC,            0xE0, 0,                    DV_LAYOUT_DEFAULT,      "jkxx 32 Gb FC (Gresk)"},
};
// clang-format on

// ---------------------------------------------------------------------------
// Named device-ID sets of the device API. Every set is a union of families, so
// a set's members follow from the families of the rows above.

enum dv_id_set : uint8_t {
    DV_SET_SUPPORTED,          // all IDs the API serves (41)
    DV_SET_OLDER,              // the jbxx/jcxx list: the eight oldest chips (8)
    DV_SET_JDXX_AND_LATER,     // supported less the older chips (33)
    DV_SET_FLASH_LAYOUT,       // flash carries a flash layout table: the FLT families (28)
    DV_SET_BUILTIN_LAYOUT,     // layout answered from the built-in tables: jdxx and jfxx (7)
    DV_SET_VPD_REGION,         // VPD read from a flash region: flash-layout less jfxx (26)
    DV_SET_VPD_GROUP_A,        // VPD region 20/22 by function: jgxx and the first converged ID (4)
    DV_SET_VPD_GROUP_B,        // VPD region by function number: jhxx (6)
    DV_SET_VPD_GROUP_C,        // VPD region 129: the other converged IDs (5)
    DV_SET_JKXX,               // the jkxx IDs (11)
    DV_SET_CONVERGED,          // running MPI and EDC/PHY versions (4)
    DV_SET_FLASH_VERSION,      // flash MPI/EDC and NIC boot-code versions (1)
    DV_SET_JHXX_JKXX,          // active image set; MPI/PEP versions; the jhxx/jkxx list (17)
    DV_SET_LARGE_VPD,          // VPD image of 1024 bytes (5)
    DV_SET_FLASH_SCAN,         // boot-image versions scanned from flash on sysfs ports (2)
    DV_SET_VPD_FALLBACK,       // boot-image versions from VPD when attributes are empty (8)
    DV_SET_CONVERGED_LIST,     // the converged list of the property calls (6)
    DV_SET_FLASH_VERSION_LIST, // ioctl ports read option-ROM versions from flash (3)
    DV_SET_COUNT
};

// The active-image set, the MPI/PEP version set and the jhxx/jkxx list are one set.
constexpr dv_id_set DV_SET_ACTIVE_IMAGE = DV_SET_JHXX_JKXX;
constexpr dv_id_set DV_SET_MPI_PEP = DV_SET_JHXX_JKXX;
// The jfxx-and-later list (converged IDs included) of the loopback retry is
// the flash-layout set.
constexpr dv_id_set DV_SET_JFXX_AND_LATER = DV_SET_FLASH_LAYOUT;

inline constexpr uint16_t dv_set_families[DV_SET_COUNT] = {
    /* SUPPORTED */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_OLDER) | dv_fam_bit(DV_FAM_JDXX) | dv_fam_bit(DV_FAM_JFXX) |
                                          dv_fam_bit(DV_FAM_JGXX) | dv_fam_bit(DV_FAM_JHXX) | dv_fam_bit(DV_FAM_JKXX) |
                                          dv_fam_bit(DV_FAM_WDXX) | dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) |
                                          dv_fam_bit(DV_FAM_WBXX)),
    /* OLDER */ dv_fam_bit(DV_FAM_OLDER),
    /* JDXX_AND_LATER */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JDXX) | dv_fam_bit(DV_FAM_JFXX) | dv_fam_bit(DV_FAM_JGXX) |
                                               dv_fam_bit(DV_FAM_JHXX) | dv_fam_bit(DV_FAM_JKXX) | dv_fam_bit(DV_FAM_WDXX) |
                                               dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) | dv_fam_bit(DV_FAM_WBXX)),
    /* FLASH_LAYOUT */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JFXX) | dv_fam_bit(DV_FAM_JGXX) | dv_fam_bit(DV_FAM_JHXX) |
                                             dv_fam_bit(DV_FAM_JKXX) | dv_fam_bit(DV_FAM_WDXX) | dv_fam_bit(DV_FAM_WFXX) |
                                             dv_fam_bit(DV_FAM_WGXX) | dv_fam_bit(DV_FAM_WBXX)),
    /* BUILTIN_LAYOUT */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JDXX) | dv_fam_bit(DV_FAM_JFXX)),
    /* VPD_REGION */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JGXX) | dv_fam_bit(DV_FAM_JHXX) | dv_fam_bit(DV_FAM_JKXX) |
                                           dv_fam_bit(DV_FAM_WDXX) | dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) |
                                           dv_fam_bit(DV_FAM_WBXX)),
    /* VPD_GROUP_A */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JGXX) | dv_fam_bit(DV_FAM_WDXX)),
    /* VPD_GROUP_B */ dv_fam_bit(DV_FAM_JHXX),
    /* VPD_GROUP_C */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) | dv_fam_bit(DV_FAM_WBXX)),
    /* JKXX */ dv_fam_bit(DV_FAM_JKXX),
    /* CONVERGED */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_WDXX) | dv_fam_bit(DV_FAM_WGXX) | dv_fam_bit(DV_FAM_WBXX)),
    /* FLASH_VERSION */ dv_fam_bit(DV_FAM_WDXX),
    /* JHXX_JKXX */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JHXX) | dv_fam_bit(DV_FAM_JKXX)),
    /* LARGE_VPD */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) | dv_fam_bit(DV_FAM_WBXX)),
    /* FLASH_SCAN */ dv_fam_bit(DV_FAM_WFXX),
    /* VPD_FALLBACK */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_JDXX) | dv_fam_bit(DV_FAM_JFXX) | dv_fam_bit(DV_FAM_WDXX)),
    /* CONVERGED_LIST */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_WDXX) | dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WGXX) |
                                               dv_fam_bit(DV_FAM_WBXX)),
    /* FLASH_VERSION_LIST */ static_cast<uint16_t>(dv_fam_bit(DV_FAM_WFXX) | dv_fam_bit(DV_FAM_WBXX)),
};

// ---------------------------------------------------------------------------
// Device groups of the management calls' gates: the families above, except
// that the Vorda row of jdxx (whxx) is a group of its own.

enum dv_group : uint8_t {
    DV_GRP_NONE,
    DV_GRP_OLDEST,
    DV_GRP_JDXX,
    DV_GRP_WHXX,
    DV_GRP_JFXX,
    DV_GRP_JGXX,
    DV_GRP_JHXX,
    DV_GRP_WDXX,
    DV_GRP_WFXX,
    DV_GRP_WGXX,
    DV_GRP_WBXX,
    DV_GRP_JKXX,
    DV_GRP_COUNT
};

constexpr uint16_t dv_grp_bit(dv_group g) { return static_cast<uint16_t>(1u << g); }

constexpr dv_group dv_group_of(const dv_device_id &row)
{
    switch (row.family) {
    case DV_FAM_OLDER: return DV_GRP_OLDEST;
    case DV_FAM_JDXX: return row.line == DV_LINE_VORDA ? DV_GRP_WHXX : DV_GRP_JDXX;
    case DV_FAM_JFXX: return DV_GRP_JFXX;
    case DV_FAM_JGXX: return DV_GRP_JGXX;
    case DV_FAM_JHXX: return DV_GRP_JHXX;
    case DV_FAM_JKXX: return DV_GRP_JKXX;
    case DV_FAM_WDXX: return DV_GRP_WDXX;
    case DV_FAM_WFXX: return DV_GRP_WFXX;
    case DV_FAM_WGXX: return DV_GRP_WGXX;
    case DV_FAM_WBXX: return DV_GRP_WBXX;
    default: return DV_GRP_NONE;
    }
}

constexpr size_t dv_group_size(dv_group g)
{
    size_t n = 0;
    for (const dv_device_id &row : dv_device_ids)
        n += dv_group_of(row) == g;
    return n;
}

// The group's first row: the jgxx "base ID" that per-LUN QoS admits.
constexpr uint16_t dv_group_first_id(dv_group g)
{
    for (const dv_device_id &row : dv_device_ids)
        if (dv_group_of(row) == g)
            return row.id;
    return 0;
}
inline constexpr uint16_t DV_JGXX_BASE_ID = dv_group_first_id(DV_GRP_JGXX);
static_assert(DV_JGXX_BASE_ID == 0x7460);

static_assert(dv_group_size(DV_GRP_OLDEST) == 8 && dv_group_size(DV_GRP_JDXX) == 4 &&
              dv_group_size(DV_GRP_WHXX) == 1 && dv_group_size(DV_GRP_JFXX) == 2 &&
              dv_group_size(DV_GRP_JGXX) == 3 && dv_group_size(DV_GRP_JHXX) == 6 &&
              dv_group_size(DV_GRP_WDXX) == 1 && dv_group_size(DV_GRP_WFXX) == 2 &&
              dv_group_size(DV_GRP_WGXX) == 2 && dv_group_size(DV_GRP_WBXX) == 1 &&
              dv_group_size(DV_GRP_JKXX) == 11);

// ---------------------------------------------------------------------------
// Boards, named by PCI subsystem vendor and device ID.

struct dv_board {
    uint16_t ssvid;
    uint16_t ssdid;
};

// Boards whose serial number is the node record's text rather than a calculated
// one; the same boards get the 128 KiB layout with region 0x03 when the driver
// has no layout of its own (the "KZ" boards).
inline constexpr dv_board dv_oem_serial_boards[] = {
    {DV_VENDOR_SERVER, 0x0A01},
    {DV_VENDOR_SERVER, 0x0A02},
    {DV_VENDOR_SERVER, 0x0A03},
    {DV_VENDOR_SERVER, 0x0A04},
    {DV_VENDOR_MAKER, 0x0A10},
};

// Fixed flash places of the flash layout table and the flash descriptor table
// per device-API family; families without a layout table have none.
struct dv_flash_place {
    dv_family family;
    uint32_t flt;
    uint32_t fdt;
};
inline constexpr dv_flash_place dv_flash_places[] = {
    {DV_FAM_WDXX, 0x361000, 0x360000}, {DV_FAM_JFXX, 0x141000, 0x140000}, {DV_FAM_WFXX, 0x3F1000, 0x3F0000},
    {DV_FAM_JGXX, 0x3F1000, 0x3F0000}, {DV_FAM_WGXX, 0x3F1000, 0x3F0000}, {DV_FAM_WBXX, 0x3F1000, 0x3F0000},
    {DV_FAM_JHXX, 0x3F1000, 0x3F0000}, {DV_FAM_JKXX, 0x11000, 0x10000},
};
constexpr const dv_flash_place *dv_flash_place_of(dv_family f) {
    for (const dv_flash_place &p : dv_flash_places)
        if (p.family == f)
            return &p;
    return nullptr;
}

// Four-port boards: one jhxx and two jkxx chips. Region activation reaches
// their ports 3 and 4 as well as the sibling port.
inline constexpr uint16_t dv_four_port_ids[] = {0x7531, 0x7806, 0x7807};

// The board whose failed reads of region 24 (NVRAM expansion) are made again
// through the NVRAM-expansion read.
inline constexpr dv_board DV_REGION24_BOARD = {DV_VENDOR_MAKER, 0x0B24};
// The board whose FRU versions are refreshed after a whole option-ROM write.
inline constexpr dv_board DV_FRU_VERSION_BOARD = {DV_VENDOR_MAKER, 0x0B70};
constexpr bool dv_board_is(const dv_board &b, uint16_t ssvid, uint16_t ssdid) {
    return b.ssvid == ssvid && b.ssdid == ssdid;
}

// The jcxx chips of the older list whose option ROM carries the board's VPD.
inline constexpr uint16_t dv_jcxx_vpd_ids[] = {0x7120, 0x7121, 0x7122, 0x7123};
// The jdxx IDs whose virtual ports on sysfs read flash regions through their
// physical port (as the flash-layout families do).
inline constexpr uint16_t dv_jdxx_parent_read_ids[] = {0x7250, 0x7251};
// Boards whose VPD ID string carries a one-byte length instead of the usual
// 16-bit one: OEM boards of the installer's maker and one board of the adapter maker.
inline constexpr dv_board dv_vpd_short_id_boards[] = {
    {DV_VENDOR_SERVER, 0x0A41},
    {DV_VENDOR_SERVER, 0x0A42},
    {DV_VENDOR_SERVER, 0x0A43},
    {DV_VENDOR_MAKER, 0x0A50},
};

// Virtual-port limits of the chips whose driver does not report max_vports;
// every other chip allows 254.
struct dv_vport_limit {
    uint16_t id;
    uint16_t limit;
};
inline constexpr dv_vport_limit dv_vport_limits[] = {
    {0x7380, 127}, {0x7381, 127}, {0x7460, 127}, {0x7461, 127}, {0x7251, 63},
};
// Two of the oldest chips whose NVRAM the verification call does not read.
inline constexpr uint16_t dv_nvram_unread_ids[] = {0x7001, 0x7011};

// The Pelkor board: the lower type 24 chip with this subsystem device ID (and the
// maker's subsystem vendor ID) in its NVRAM.
constexpr uint16_t DV_PELKOR_SSDID = 0x0B60;

// ---------------------------------------------------------------------------
// Device-ID patterns: an exact value (mask 0xFFFF) or a value under a mask.

struct dv_id_pattern {
    uint16_t value;
    uint16_t mask;
};

constexpr bool dv_pattern_matches(const dv_id_pattern &p, uint16_t id) { return (id & p.mask) == (p.value & p.mask); }

// Device IDs whose boot code the Tolva reader accepts: every type 25 ID but
// 0x7543, and one type 27 ID.
inline constexpr dv_id_pattern dv_tolva_bootcode_list[] = {
    {0x7520, 0xFFF0}, {0x7530, 0xFFFE}, {0x7540, 0xFFFE}, {0x7542, 0xFFFF}, {0x7800, 0xFFFF},
};

// Device IDs whose FC boot-code versions the generic reader records (FC and FCoE
// functions of types 11, 12, 15, 17, 21, 24, 25 and 27; not every 25 and 27 ID).
inline constexpr dv_id_pattern dv_fc_bootcode_list[] = {
    {0x7251, 0xFFFF}, {0x7380, 0xFFFE}, {0x8110, 0xFFFF}, {0x8210, 0xFFFF}, {0x8310, 0xFFFE},
    {0x7460, 0xFFFE}, {0x7520, 0xFFF0}, {0x7530, 0xFFFE}, {0x7800, 0xFFF8},
};

// Boot-code kinds: the device ID that names which function's boot code a reader
// or validator handles, per line. Where a chip type has two IDs the line uses the
// one listed here.

// The Tolva line's FC boot code names one ID per kind of board.
enum dv_boot_board : uint8_t {
    DV_BOOT_ANY_BOARD,        // the line's only row for the function
    DV_BOOT_TOLVA_BOARD,
    DV_BOOT_OPENPOWER_TESSARK,
    DV_BOOT_OTHER_BOARD,
};

struct dv_boot_kind_row {
    dv_line line;
    dv_function function;
    uint16_t id;
    dv_boot_board board = DV_BOOT_ANY_BOARD;
};

inline constexpr dv_boot_kind_row dv_boot_kinds[] = {
    {DV_LINE_FIRST_CONVERGED, DV_FN_NIC, 0x8100},  {DV_LINE_FIRST_CONVERGED, DV_FN_FCOE, 0x8110},
    {DV_LINE_R7K, DV_FN_NIC, 0x8200},              {DV_LINE_R7K, DV_FN_FCOE, 0x8210},
    {DV_LINE_R7K, DV_FN_ISCSI, 0x8020},            {DV_LINE_R7K, DV_FN_NIC_PARTITION, 0x8201},
    {DV_LINE_VARNO, DV_FN_NIC, 0x8300},            {DV_LINE_VARNO, DV_FN_FCOE, 0x8310},
    {DV_LINE_VARNO, DV_FN_ISCSI, 0x8030},          {DV_LINE_VARNO, DV_FN_FC, 0x7460},
    {DV_LINE_PRUNA, DV_FN_NIC, 0x8400},            {DV_LINE_PRUNA, DV_FN_FCOE, 0x8411},
    {DV_LINE_PRUNA, DV_FN_ISCSI, 0x8040},
    {DV_LINE_TOLVA, DV_FN_FC, 0x7520, DV_BOOT_TOLVA_BOARD},
    {DV_LINE_TOLVA, DV_FN_FC, 0x7540, DV_BOOT_OPENPOWER_TESSARK},
    {DV_LINE_TOLVA, DV_FN_FC, 0x7530, DV_BOOT_OTHER_BOARD},
};

// Model texts of raw FC firmware files: the whole-file check accepts a file for
// one of these hardware types (chip types 10, 11, 12 and 15) only; the Vorda
// bridge chip's firmware has its own.
inline constexpr const char *dv_firmware_models[] = {"TRC7250", "TRC7251", "TRC7380", "TRC8110"};
inline constexpr char DV_VORDA_MODEL[] = "TRC7260";
// ---------------------------------------------------------------------------
// Boot-image device tables, keyed by device string ("TRC" and four upper-case
// hexadecimal digits; one OEM board adds "s") or by hardware type (the digits).

// The OEM board whose device string carries the "s".
inline constexpr char DV_OEM_S_DEVICE_STRING[] = "TRC7381s";

struct dv_bios_row {
    const char *device_string;
    uint8_t type_code;   // adapter type code written at 0x14
    uint16_t device_id;  // written at 0x2A: the value of the string's digits
};

inline constexpr dv_bios_row dv_bios_rows[] = {
    {"TRC7123", 0x05, 0x7123}, {"TRC7240", 0x10, 0x7240}, {"TRC7241", 0x10, 0x7241}, {"TRC7250", 0x12, 0x7250}, {"TRC7251", 0x13, 0x7251},
    {"TRC7260", 0x30, 0x7260}, {"TRC7380", 0x20, 0x7380}, {"TRC7381", 0x20, 0x7381}, {"TRC7381s", 0x21, 0x7381},
    {"TRC8110", 0x81, 0x8110}, {"TRC8210", 0x82, 0x8210}, {"TRC8211", 0x82, 0x8211}, {"TRC8310", 0x83, 0x8310},
    {"TRC8311", 0x83, 0x8311}, {"TRC7460", 0x40, 0x7460}, {"TRC7461", 0x40, 0x7461}, {"TRC7520", 0x50, 0x7520},
    {"TRC7521", 0x50, 0x7521}, {"TRC7524", 0x50, 0x7524}, {"TRC7530", 0x51, 0x7530}, {"TRC7531", 0x51, 0x7531},
    {"TRC7540", 0x50, 0x7540}, {"TRC7541", 0x50, 0x7541}, {"TRC8411", 0x84, 0x8411}, {"TRC7800", 0x70, 0x7800},
    {"TRC7801", 0x70, 0x7801}, {"TRC7802", 0x70, 0x7802}, {"TRC7803", 0x70, 0x7803}, {"TRC7804", 0x70, 0x7804},
    {"TRC7805", 0x70, 0x7805}, {"TRC7806", 0x70, 0x7806}, {"TRC7807", 0x70, 0x7807}, {"TRC7808", 0x70, 0x7808},
    {"TRC7809", 0x70, 0x7809}, {"TRC780A", 0x70, 0x780A},
};

// BIOS type-code rules of a common BIOS image, tested in this order; the first
// group whose key matches the hardware type decides.
enum dv_rule_match : uint8_t { DV_MATCH_EXACT, DV_MATCH_SUBSTRING };
enum dv_rule_kind : uint8_t {
    DV_RULE_NONE,    // every type code passes
    DV_RULE_ALLOW,   // the image's type code must be one of the codes
    DV_RULE_FORBID,  // the image's type code must not be one of the codes
};

struct dv_bios_rule {
    const char *key;
    dv_rule_match match;
    dv_rule_kind kind;
    uint8_t ncodes;
    uint8_t codes[2];
};

inline constexpr dv_bios_rule dv_bios_rules[] = {
    {"7381s", DV_MATCH_EXACT, DV_RULE_ALLOW, 1, {0x21, 0}},
    {"7123", DV_MATCH_EXACT, DV_RULE_ALLOW, 1, {0x05, 0}},
    {"7260", DV_MATCH_EXACT, DV_RULE_ALLOW, 1, {0x30, 0}},
    {"724", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 1, {0x10, 0}},
    {"725", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 2, {0x12, 0x13}},
    {"738", DV_MATCH_SUBSTRING, DV_RULE_FORBID, 1, {0x21, 0}},
    {"746", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 1, {0x40, 0}},
    {"753", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 1, {0x51, 0}},
    {"75", DV_MATCH_SUBSTRING, DV_RULE_FORBID, 1, {0x51, 0}},
    {"78", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 1, {0x70, 0}},
    {"81", DV_MATCH_SUBSTRING, DV_RULE_NONE, 0, {0, 0}},
    {"82", DV_MATCH_SUBSTRING, DV_RULE_NONE, 0, {0, 0}},
    // Varno and Pruna: the FC/FCoE BIOS code, or the iSCSI BIOS code that
    // the iSCSI personaliser writes (dv_iscsi_type_rows).
    {"83", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 2, {0x83, 0x93}},
    {"84", DV_MATCH_SUBSTRING, DV_RULE_ALLOW, 2, {0x84, 0x94}},
};

// iSCSI BIOS images of the converged adapters: the type code, and the low byte of
// the iSCSI function's device ID (its high byte is always 0x80).
struct dv_iscsi_type_row {
    const char *device_string;
    uint8_t type_code;
};
struct dv_iscsi_id_row {
    const char *device_string;
    uint8_t id_low;
};

inline constexpr dv_iscsi_type_row dv_iscsi_type_rows[] = {
    {"TRC8210", 0x92}, {"TRC8310", 0x93}, {"TRC8311", 0x93}, {"TRC8411", 0x94},
};
inline constexpr dv_iscsi_id_row dv_iscsi_id_rows[] = {
    {"TRC8210", 0x20}, {"TRC8310", 0x30}, {"TRC8311", 0x30}, {"TRC8410", 0x40}, {"TRC8411", 0x40},
};

// EFI images: the device ID written into the data structure.
struct dv_efi_row {
    const char *device_string;
    uint16_t device_id;
};

inline constexpr dv_efi_row dv_efi_rows[] = {
    {"TRC7240", 0x7240}, {"TRC7241", 0x7241}, {"TRC7250", 0x7250}, {"TRC7251", 0x7251}, {"TRC7260", 0x7260},
    {"TRC7380", 0x7380}, {"TRC7381", 0x7381}, {"TRC7381s", 0x7381}, {"TRC8110", 0x8110}, {"TRC8210", 0x8210},
    {"TRC8211", 0x8211}, {"TRC8310", 0x8310}, {"TRC8311", 0x8311}, {"TRC7460", 0x7460}, {"TRC7461", 0x7461},
    {"TRC7520", 0x7520}, {"TRC7521", 0x7521}, {"TRC7524", 0x7524}, {"TRC7525", 0x7525}, {"TRC7530", 0x7530},
    {"TRC7531", 0x7531}, {"TRC7540", 0x7540}, {"TRC7541", 0x7541}, {"TRC7542", 0x7542}, {"TRC7543", 0x7543},
    {"TRC8411", 0x8411}, {"TRC7800", 0x7800}, {"TRC7801", 0x7801}, {"TRC7802", 0x7802}, {"TRC7803", 0x7803},
    {"TRC7804", 0x7804}, {"TRC7805", 0x7805}, {"TRC7806", 0x7806}, {"TRC7807", 0x7807}, {"TRC7808", 0x7808},
    {"TRC7809", 0x7809}, {"TRC780A", 0x780A},
};

// FCode images: the device ID written into the data structure; a row with an
// alternate ID leaves that ID in place when the image already carries it.
struct dv_fcode_row {
    const char *device_string;
    uint16_t device_id;
    uint16_t alternate;  // 0: none
};

inline constexpr dv_fcode_row dv_fcode_rows[] = {
    {"TRC7240", 0x7240, 0x7640}, {"TRC7241", 0x7241, 0x7641}, {"TRC7250", 0x7250, 0x7650},
    {"TRC7251", 0x7251, 0},      {"TRC7380", 0x7380, 0},      {"TRC7381", 0x7381, 0},
    {"TRC7381s", 0x7381, 0},     {"TRC7460", 0x7460, 0},      {"TRC7461", 0x7461, 0},
    {"TRC7520", 0x7520, 0},      {"TRC7521", 0x7521, 0},      {"TRC7524", 0x7524, 0},
    {"TRC7530", 0x7530, 0},      {"TRC7531", 0x7531, 0},      {"TRC7540", 0x7540, 0},
    {"TRC7541", 0x7541, 0},      {"TRC7800", 0x7800, 0},      {"TRC7801", 0x7801, 0},
    {"TRC7802", 0x7802, 0},      {"TRC7803", 0x7803, 0},      {"TRC7804", 0x7804, 0},
    {"TRC7805", 0x7805, 0},      {"TRC7806", 0x7806, 0},      {"TRC7807", 0x7807, 0},
    {"TRC7808", 0x7808, 0},      {"TRC7809", 0x7809, 0},      {"TRC780A", 0x780A, 0},
    {"TRC8110", 0x8110, 0},      {"TRC8210", 0x8210, 0},      {"TRC8310", 0x8310, 0},
    {"TRC8311", 0x8311, 0},
};

// FCode device rules by the first two or four characters of the hardware type,
// tested in order; hardware types without a row take the second-digit rule.
struct dv_fcode_rule {
    const char *prefix;
    bool alternate;  // the image may carry the alternate ID
};

inline constexpr dv_fcode_rule dv_fcode_rules[] = {
    {"7240", true},  {"7241", true},  {"7250", true},  {"7251", false}, {"7260", false},
    {"7380", false}, {"7381", false}, {"7460", false}, {"7461", false}, {"75", false},
    {"78", false},   {"81", false},   {"82", false},   {"83", false},   {"84", false},
};

// Hardware types (first four characters) that common EFI and FCode images serve.
inline constexpr const char *dv_common_efi[] = {
    "7460", "7461", "7520", "7521", "7524", "7530", "7531", "7540", "7541", "7800", "7801", "7802",
    "7803", "7804", "7805", "7806", "7807", "7808", "7809", "780A", "8310", "8311", "8411",
};
inline constexpr const char *dv_common_fcode[] = {
    "7460", "7461", "7520", "7521", "7524", "7530", "7531", "7540", "7541", "7800", "7801", "7802",
    "7803", "7804", "7805", "7806", "7807", "7808", "7809", "780A", "7250", "7251", "7380", "7381",
};

// ---------------------------------------------------------------------------
// The engine's board and chip-line identification (the update shell's predicates).

// Subsystem vendors of OEM boards.
constexpr uint16_t DV_VENDOR_IBM = 0xC3A1;
constexpr uint16_t DV_VENDOR_DELL = 0xC3A2;
constexpr uint16_t DV_VENDOR_INTEL = 0xC3A3;
constexpr uint16_t DV_VENDOR_OEM_A = 0xC3A4;
constexpr uint16_t DV_VENDOR_OEM_B = 0xC3A5;
constexpr uint16_t DV_VENDOR_OEM_C = 0xC3A6;
constexpr uint16_t DV_VENDOR_INSTALLER = DV_VENDOR_SERVER;  // the installer's maker
constexpr uint16_t DV_VENDOR_INSTALLER_FORMER = 0xC3F1;     // its former brand

// The jdxx PCI Express chip that has no chip-type row: the update shell refuses
// it. It is not served by the device API either, so the API's sets are unchanged.
constexpr uint16_t DV_EXCLUDED_JDXX_ID = 0x7252;

// Chip lists of the engine's predicates.
// PCI Express chips: types 9, 11, 12 (listed IDs), 13, 15, 17, the excluded jdxx
// chip, the first ID of types 21 and 24, every type 25 and 26 ID and all type 27
// IDs but 0x780A.
inline constexpr uint16_t dv_pcie_ids[] = {
    0x7241, 0x7251, 0x7380, 0x7381, 0x7260, 0x8110, 0x8210, DV_EXCLUDED_JDXX_ID, 0x8310, 0x7460,
    0x7520, 0x7521, 0x7524, 0x7525, 0x7530, 0x7531, 0x7540, 0x7541, 0x7542, 0x7543, 0x8410, 0x8411,
    0x7800, 0x7801, 0x7802, 0x7803, 0x7804, 0x7805, 0x7806, 0x7807, 0x7808, 0x7809,
};
// Converged adapters: types 14, 15, 17 and 26, and the first type 21 ID.
inline constexpr uint16_t dv_fcoe_cna_ids[] = {0x8100, 0x8110, 0x8210, 0x8410, 0x8411, 0x8310};
// The six Tolva chips of type 25; the 16 Gb boards sit on the first five (list A)
// or on the sixth and 0x7524 (list B).
inline constexpr uint16_t dv_tolva_ids[] = {0x7520, 0x7521, 0x7524, 0x7530, 0x7531, 0x7525};
inline constexpr uint16_t dv_tolva16g_a_ids[] = {0x7520, 0x7521, 0x7524, 0x7530, 0x7531};
inline constexpr uint16_t dv_tolva16g_b_ids[] = {0x7525, 0x7524};
// The Tessark chips; 0x7543 is the OpenPOWER board's.
inline constexpr uint16_t dv_tessark_ids[] = {0x7540, 0x7541, 0x7542};
constexpr uint16_t DV_TESSARK_16G_MAIN_ID = 0x7540;
constexpr uint16_t DV_TESSARK_16G_B_ID = 0x7541;
constexpr uint16_t DV_TESSARK_16G_C_ID = 0x7542;
constexpr uint16_t DV_OPENPOWER_TESSARK_ID = 0x7543;

// Board classes of the predicates; each row names a board by subsystem vendor
// (0: any vendor) and subsystem device ID, with the code the predicate answers.
enum dv_board_class : uint8_t {
    DV_BC_OLVANDO,            // the FCoE bridge board (with the type 13 chip)
    DV_BC_SINGLE_BIOS,        // single-BIOS-chip code 1, 2 or 3
    DV_BC_SINGLE_BIOS_OEM,    // two ports share one BIOS chip: 12
    DV_BC_SINGLE_BIOS_MODEL,  // model string rule of the single-BIOS-chip boards
    DV_BC_ALL_PORTS,          // the board that forces the all-ports request
    DV_BC_TOLVA16G_A,
    DV_BC_TOLVA16G_B,
    DV_BC_TESSARK16G_MAIN,    // with DV_TESSARK_16G_MAIN_ID
    DV_BC_TESSARK16G_B,       // with DV_TESSARK_16G_B_ID
    DV_BC_TESSARK16G_C,       // with DV_TESSARK_16G_C_ID
    DV_BC_SUN,                // 1: 2/4 Gb boards, 2: 8 Gb HBA and converged boards
    DV_BC_IBM8G_MEZZ,         // codes 1 to 7
    DV_BC_IBM32G,
    DV_BC_BLADECENTER,
    DV_BC_DELL_BLADE,
    DV_BC_DELL_GUADALUPE,
    DV_BC_ZEM4G,
    DV_BC_MEZZ,               // code: the log class 1 to 6
    DV_BC_MEZZ16G,
    DV_BC_MEZZ32G,
    DV_BC_16GN4FC,            // also the Vessiri mezzanine board
    DV_BC_FELDIN,
    DV_BC_BOSVANE,
    DV_BC_KURRA,
    DV_BC_LAMBERK,
    DV_BC_BROCADE_UNSUPPORTED,
    DV_BC_TARGET_MODE_EP,
    DV_BC_EDC_UPDATE,         // with chip types 14 and 15
    DV_BC_VITESSE_EDC,
    DV_BC_BIOS_UPDATE_DISABLED,  // older boards whose BIOS the update loop leaves alone
    DV_BC_ZEDC,               // the jfxx board with expansion firmware ("ZEDC" at 0xC0000 of its image)
    DV_BC_S_SUFFIX,           // the OEM board whose boot-image device texts end in "s" (DV_OEM_S_DEVICE_STRING)
};

struct dv_board_row {
    dv_board_class cls;
    uint16_t ssvid;  // 0: any vendor
    uint16_t ssdid;
    uint8_t code;
};

// The mezzanine 32 Gb board whose adapter information shows 32 Gbps alone.
constexpr uint16_t DV_MEZZ32G_32ONLY_SSDID = 0x6B01;

// The single-BIOS-chip board whose port at function 0 takes the BIOS versions of
// function 1, and the single-BIOS-chip board renamed on IBM's vendor.
constexpr dv_board DV_DELL_SINGLE_BIOS_BOARD = {DV_VENDOR_DELL, 0x0D31};
constexpr uint16_t DV_IBM_RENAMED_SSDID = 0x0D41;
inline constexpr char DV_IBM_SINGLE_BIOS_MODEL[] = "IBM-FC2GB";  // nine characters
static_assert(sizeof DV_IBM_SINGLE_BIOS_MODEL - 1 == 9);

// clang-format off
inline constexpr dv_board_row dv_board_rows[] = {
    {DV_BC_OLVANDO,          DV_VENDOR_MAKER,  0x0F10, 1},
    {DV_BC_SINGLE_BIOS,      DV_VENDOR_IBM,    0x0D01, 1}, {DV_BC_SINGLE_BIOS, DV_VENDOR_DELL, 0x0D02, 2},
    {DV_BC_SINGLE_BIOS,      DV_VENDOR_INTEL,  0x0D03, 1}, {DV_BC_SINGLE_BIOS, DV_VENDOR_MAKER, 0x0D04, 2},
    {DV_BC_SINGLE_BIOS,      DV_VENDOR_INSTALLER, 0x0D05, 1}, {DV_BC_SINGLE_BIOS, DV_VENDOR_INSTALLER_FORMER, 0x0D06, 3},
    {DV_BC_SINGLE_BIOS,      DV_VENDOR_OEM_A,  0x0D07, 3},
    {DV_BC_SINGLE_BIOS_OEM,  DV_VENDOR_IBM,    0x0D21, 12}, {DV_BC_SINGLE_BIOS_OEM, DV_VENDOR_DELL, 0x0D31, 12},
    {DV_BC_SINGLE_BIOS_OEM,  DV_VENDOR_INTEL,  0x0D22, 12}, {DV_BC_SINGLE_BIOS_OEM, DV_VENDOR_OEM_A, 0x0D23, 12},
    {DV_BC_SINGLE_BIOS_OEM,  DV_VENDOR_OEM_B,  0x0D24, 12},
    {DV_BC_SINGLE_BIOS_MODEL, 0, 0x0D41, 1}, {DV_BC_SINGLE_BIOS_MODEL, 0, 0x0D42, 1},
    {DV_BC_SINGLE_BIOS_MODEL, 0, 0x0D43, 1}, {DV_BC_SINGLE_BIOS_MODEL, 0, 0x0D44, 1},
    {DV_BC_ALL_PORTS,        DV_VENDOR_OEM_C,  0x0E01, 1},
    {DV_BC_TOLVA16G_A,       DV_VENDOR_MAKER,  0x1601, 1}, {DV_BC_TOLVA16G_A, DV_VENDOR_MAKER, 0x1602, 1},
    {DV_BC_TOLVA16G_A,       DV_VENDOR_MAKER,  0x1603, 1},
    {DV_BC_TOLVA16G_B,       DV_VENDOR_MAKER,  0x1611, 1}, {DV_BC_TOLVA16G_B, DV_VENDOR_MAKER, 0x1612, 1},
    {DV_BC_TESSARK16G_MAIN,  DV_VENDOR_MAKER,  0x1621, 1}, {DV_BC_TESSARK16G_MAIN, DV_VENDOR_MAKER, 0x1622, 1},
    {DV_BC_TESSARK16G_MAIN,  DV_VENDOR_IBM,    0x1623, 1}, {DV_BC_TESSARK16G_MAIN, DV_VENDOR_DELL, 0x1624, 1},
    {DV_BC_TESSARK16G_MAIN,  DV_VENDOR_OEM_A,  0x1625, 1},
    {DV_BC_TESSARK16G_B,     DV_VENDOR_MAKER,  0x1631, 1},
    {DV_BC_TESSARK16G_C,     DV_VENDOR_MAKER,  0x1641, 1},
    {DV_BC_SUN,              DV_VENDOR_MAKER,  0x5201, 1}, {DV_BC_SUN, DV_VENDOR_MAKER, 0x5202, 1},
    {DV_BC_SUN,              DV_VENDOR_MAKER,  0x5801, 2}, {DV_BC_SUN, DV_VENDOR_MAKER, 0x5802, 2},
    {DV_BC_IBM8G_MEZZ,       0,                0x3801, 1}, {DV_BC_IBM8G_MEZZ, DV_VENDOR_MAKER, 0x3802, 2},
    {DV_BC_IBM8G_MEZZ,       DV_VENDOR_MAKER,  0x3803, 3}, {DV_BC_IBM8G_MEZZ, DV_VENDOR_MAKER, 0x3804, 4},
    {DV_BC_IBM8G_MEZZ,       DV_VENDOR_MAKER,  0x3805, 5}, {DV_BC_IBM8G_MEZZ, DV_VENDOR_IBM, 0x3806, 6},
    {DV_BC_IBM8G_MEZZ,       DV_VENDOR_MAKER,  0x3807, 7},
    {DV_BC_IBM32G,           DV_VENDOR_MAKER,  0x3A01, 1},
    {DV_BC_BLADECENTER,      DV_VENDOR_MAKER,  0x3B01, 1}, {DV_BC_BLADECENTER, DV_VENDOR_MAKER, 0x3B02, 1},
    {DV_BC_DELL_BLADE,       DV_VENDOR_DELL,   0x4B01, 1}, {DV_BC_DELL_BLADE, DV_VENDOR_DELL, 0x4B02, 1},
    {DV_BC_DELL_BLADE,       DV_VENDOR_MAKER,  0x4B11, 1}, {DV_BC_DELL_BLADE, DV_VENDOR_MAKER, 0x4B12, 1},
    {DV_BC_DELL_BLADE,       DV_VENDOR_MAKER,  0x4B13, 1}, {DV_BC_DELL_BLADE, DV_VENDOR_MAKER, 0x4B14, 1},
    {DV_BC_DELL_BLADE,       DV_VENDOR_MAKER,  0x4B15, 1},
    {DV_BC_DELL_GUADALUPE,   DV_VENDOR_DELL,   0x4C01, 1},
    {DV_BC_ZEM4G,            DV_VENDOR_MAKER,  0x4D01, 1},
    {DV_BC_MEZZ,             DV_VENDOR_MAKER,  0x6101, 1}, {DV_BC_MEZZ, DV_VENDOR_IBM, 0x6102, 1},
    {DV_BC_MEZZ,             DV_VENDOR_MAKER,  0x6201, 2}, {DV_BC_MEZZ, DV_VENDOR_MAKER, 0x6301, 3},
    {DV_BC_MEZZ,             DV_VENDOR_INTEL,  0x6302, 3}, {DV_BC_MEZZ, DV_VENDOR_DELL, 0x6401, 4},
    {DV_BC_MEZZ,             DV_VENDOR_MAKER,  0x6501, 5}, {DV_BC_MEZZ, DV_VENDOR_OEM_B, 0x6502, 5},
    {DV_BC_MEZZ,             DV_VENDOR_DELL,   0x6601, 6},
    {DV_BC_MEZZ16G,          DV_VENDOR_MAKER,  0x6A01, 1},
    {DV_BC_MEZZ32G,          DV_VENDOR_MAKER,  0x6B01, 1},
    {DV_BC_16GN4FC,          DV_VENDOR_MAKER,  0x6C01, 1}, {DV_BC_16GN4FC, DV_VENDOR_INSTALLER, 0x6C02, 1},
    {DV_BC_FELDIN,           DV_VENDOR_INSTALLER, 0x7D01, 1},
    {DV_BC_BOSVANE,          DV_VENDOR_INSTALLER, 0x7D02, 1},
    {DV_BC_KURRA,            DV_VENDOR_MAKER,  0x7D03, 1},
    {DV_BC_LAMBERK,          DV_VENDOR_INSTALLER_FORMER, 0x7E01, 1},
    {DV_BC_LAMBERK,          DV_VENDOR_INSTALLER_FORMER, 0x7E02, 1},
    {DV_BC_LAMBERK,          DV_VENDOR_INSTALLER_FORMER, 0x7E03, 1},
    {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_MAKER, 0x7F01, 1}, {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_MAKER, 0x7F02, 1},
    {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_MAKER, 0x7F03, 1}, {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_MAKER, 0x7F04, 1},
    {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_INSTALLER, 0x7F05, 1},
    {DV_BC_TARGET_MODE_EP,   DV_VENDOR_MAKER,  0x8E01, 1}, {DV_BC_TARGET_MODE_EP, DV_VENDOR_MAKER, 0x8E02, 1},
    {DV_BC_TARGET_MODE_EP,   DV_VENDOR_MAKER,  0x8E03, 1}, {DV_BC_TARGET_MODE_EP, DV_VENDOR_MAKER, 0x8E04, 1},
    {DV_BC_TARGET_MODE_EP,   DV_VENDOR_MAKER,  0x8E05, 1}, {DV_BC_TARGET_MODE_EP, DV_VENDOR_MAKER, 0x8E06, 1},
    {DV_BC_TARGET_MODE_EP,   DV_VENDOR_MAKER,  0x8E07, 1},
    {DV_BC_EDC_UPDATE,       DV_VENDOR_MAKER,  0x9E01, 1}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 0x9E02, 1},
    {DV_BC_EDC_UPDATE,       DV_VENDOR_MAKER,  0x9E03, 1}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 0x9E04, 1},
    {DV_BC_EDC_UPDATE,       DV_VENDOR_MAKER,  0x9E05, 1}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 0x9E06, 1},
    {DV_BC_EDC_UPDATE,       DV_VENDOR_MAKER,  0x9E07, 1}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 0x9E08, 1},
    {DV_BC_EDC_UPDATE,       DV_VENDOR_MAKER,  0x9E09, 1}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 0x9E0A, 1},
    {DV_BC_VITESSE_EDC,      DV_VENDOR_MAKER,  0x9F01, 1},
    {DV_BC_BIOS_UPDATE_DISABLED, DV_VENDOR_MAKER, 0x0D51, 1},
    {DV_BC_BIOS_UPDATE_DISABLED, DV_VENDOR_INSTALLER, 0x0D52, 1},
    {DV_BC_ZEDC,             DV_VENDOR_MAKER,  0x0B80, 1},
    {DV_BC_S_SUFFIX,         DV_VENDOR_OEM_B,  0x0B81, 1},
};
// clang-format on

// The chip suffix that blade-server model texts carry, and the chip text that the
// hardware type of the Dell single-BIOS-chip board shows.
inline constexpr char DV_BLADE_MODEL_SUFFIX[] = "-B7K2";
inline constexpr char DV_DELL_BOARD_CHIP_TEXT[] = "71231";
static_assert(sizeof DV_BLADE_MODEL_SUFFIX - 1 == 5 && sizeof DV_DELL_BOARD_CHIP_TEXT - 1 == 5);

// Chip descriptions by PCI device ID; an unlisted ID is described by its number.
struct dv_model_name_row {
    uint16_t id;
    const char *text;
};
inline constexpr dv_model_name_row dv_model_names[] = {
    {0x7240, "4 Gb FC to PCI-X Adapter"},           {0x7241, "4 Gb FC to PCI Express Adapter"},
    {0x7250, "4 Gb FC to PCI-X Adapter"},           {0x7251, "4 Gb FC to PCI Express Adapter"},
    {0x7260, "FCoE to PCI Express Bridge Adapter"}, {0x7380, "8 Gb FC to PCI Express Adapter"},
    {0x7381, "8 Gb FC to PCI Express Adapter"},     {0x8110, "10 Gb Converged Network Adapter"},
    {0x8210, "10 Gb Converged Network Adapter"},    {0x8310, "10 Gb Converged Network Adapter"},
    {0x7460, "16 Gb FC to PCI Express Adapter"},    {0x7461, "16 Gb FC to PCI Express Adapter"},
    {0x7520, "16 Gb FC to PCI Express Adapter"},    {0x7530, "32 Gb FC to PCI Express Adapter"},
    {0x8411, "25 Gb Converged Network Adapter"},    {0x7800, "64 Gb FC to PCI Express Adapter"},
};

// The 2 Gb chips by the index the engine gives them (0 to 4).
inline constexpr uint16_t DV_TRC_2G_IDS[] = {0x7120, 0x7121, 0x7122, 0x7123, 0x7130};
static_assert(sizeof DV_TRC_2G_IDS / sizeof DV_TRC_2G_IDS[0] == 5);

// Hardware-type texts by the subsystem IDs of a port's NVRAM: the Glenmar boards
// are only logged; two other boards take a fixed chip number.
inline constexpr dv_board DV_GLENMAR_BOARDS[] = {{DV_VENDOR_MAKER, 0x0150}, {DV_VENDOR_MAKER, 0x0151}};
inline constexpr dv_board DV_FIXED_HWTYPE_BOARDS[] = {{DV_VENDOR_MAKER, 0x0160}, {DV_VENDOR_MAKER, 0x0161}};
inline constexpr char DV_FIXED_HWTYPE_TEXT[] = "7131";
static_assert(sizeof DV_FIXED_HWTYPE_TEXT - 1 == 4);

// Boards that encrypt data in flight (EDIF): nine of the maker's and two that
// IBM lists under its own PCI vendor ID.
constexpr uint16_t DV_VENDOR_IBM_PCI = 0x1014;
inline constexpr dv_board dv_edif_boards[] = {
    {DV_VENDOR_MAKER, 0x0E21}, {DV_VENDOR_MAKER, 0x0E22}, {DV_VENDOR_MAKER, 0x0E23},
    {DV_VENDOR_MAKER, 0x0E24}, {DV_VENDOR_MAKER, 0x0E25}, {DV_VENDOR_MAKER, 0x0E26},
    {DV_VENDOR_MAKER, 0x0E27}, {DV_VENDOR_MAKER, 0x0E28}, {DV_VENDOR_MAKER, 0x0E29},
    {DV_VENDOR_IBM_PCI, 0x0E31}, {DV_VENDOR_IBM_PCI, 0x0E32},
};

// The code of a board in a class, or 0 when the class does not list it.
uint8_t dv_board_code(dv_board_class cls, uint16_t ssvid, uint16_t ssdid);
// Whether a list of IDs holds an ID.
template <size_t N> constexpr bool dv_id_in(const uint16_t (&ids)[N], uint16_t id) {
    for (uint16_t v : ids)
        if (v == id) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Keys. The supported-adapter list is encrypted under the 34-character key; the
// hexadecimal string cipher uses the 7-byte one.
extern const uint8_t dv_adapters_key[34];
extern const uint8_t dv_hexcipher_key[7];

// ---------------------------------------------------------------------------
// Look-ups.

// The row of a device ID, or nullptr when the table does not know it.
const dv_device_id *dv_id_find(uint16_t id);
// Whether the device API's set holds the ID.
bool dv_id_in_set(dv_id_set set, uint16_t id);
// The device-API family of an ID (DV_FAM_NONE when not served).
dv_family dv_id_family(uint16_t id);
// The management group of a PCI device ID (DV_GRP_NONE when unlisted).
dv_group dv_id_group(uint16_t id);
// The chip type of an ID: its row's type, else DV_TRC_UNLISTED.
int dv_id_trc_type(uint16_t id);
// The default supported-speed mask of an ID: its row's, else 0x01.
uint8_t dv_id_default_speeds(uint16_t id);
// The ID that names a line's boot-code kind for a function, or 0 when none does.
uint16_t dv_boot_kind(dv_line line, dv_function function, dv_boot_board board = DV_BOOT_ANY_BOARD);
// Whether any pattern of a list matches the ID.
bool dv_id_on_list(const dv_id_pattern *list, size_t n, uint16_t id);
// Whether a board is one of the OEM serial-number boards.
bool dv_is_oem_serial_board(uint16_t ssvid, uint16_t ssdid);
// Whether a device ID is one of the four-port boards' chips.
bool dv_is_four_port_id(uint16_t id);
// Whether a board's VPD ID string has a one-byte length.
bool dv_is_vpd_short_id_board(uint16_t ssvid, uint16_t ssdid);
