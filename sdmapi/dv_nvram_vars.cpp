// The NVRAM variable tables and the calls that read and set one variable in an
// NVRAM image held by the caller. The older chips keep a 256-byte NVRAM
// addressed in 16-bit words; jdxx and every later family a 512-byte one
// addressed in bytes, read as 32-bit little-endian words.
#include "sdmapi/dv_nvram.h"

#include <cstring>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ids.h"

namespace {

// One row of a variable table. offset counts 16-bit words in the legacy table and bytes in the
// jdxx table. start is the lowest bit of the field within the word read at that offset, and length
// is its width in bits. The legacy table marks a missing variable with length 0; the jdxx table
// marks it with offset DV_NVRAM_ABSENT and length 0.
struct place {
    uint32_t offset;
    uint32_t start;
    uint32_t length;
};

using place_table = std::array<place, NVRAMVarEnd>;

// clang-format off
// Legacy: word offset, start bit, length. Names of eight bytes take the low
// byte of a word for the even ones and the high byte for the odd ones.
constexpr place_table legacy_places = {{
    {0, 0, 32}, // 0 NVRAMVarId
    {2, 0, 8}, // 1 NVRAMVarVersion
    {3, 0, 8}, // 2 NVRAMVarRiscVersion
    {4, 0, 1}, // 3 NVRAMVarRiscEnableHardLoopID
    {4, 1, 1}, // 4 NVRAMVarEnableFairness
    {4, 2, 1}, // 5 NVRAMVarEnableFullDuplex
    {4, 3, 1}, // 6 NVRAMVarEnableFastPosting
    {4, 4, 1}, // 7 NVRAMVarEnableTargetMode
    {4, 5, 1}, // 8 NVRAMVarDisableInitiatorMode
    {4, 6, 1}, // 9 NVRAMVarEnableADISC
    {4, 7, 1}, // 10 NVRAMVarTargetInquiryData
    {4, 8, 1}, // 11 NVRAMVarEnablePDBCNotify
    {4, 9, 1}, // 12 NVRAMVarNonParticipatingLIP
    {4, 10, 1}, // 13 NVRAMVarDescendingSearchLoopID
    {4, 11, 1}, // 14 NVRAMVarAcquireLoopIDInLIPA
    {4, 12, 1}, // 15 NVRAMVarStopPortQOnFullStatus
    {4, 13, 1}, // 16 NVRAMVarFullLoginAfterLIP
    {4, 14, 1}, // 17 NVRAMVarNodeNameOption
    {4, 15, 1}, // 18 NVRAMVarExtIFWCBEnableBit
    {5, 0, 16}, // 19 NVRAMVarFramePayloadSize
    {6, 0, 16}, // 20 NVRAMVarMaxIocbAllocation
    {7, 0, 16}, // 21 NVRAMVarExecutionThrottle
    {8, 0, 8}, // 22 NVRAMVarRetryCount
    {8, 8, 8}, // 23 NVRAMVarRetryDelay
    {9, 0, 8}, // 24 NVRAMVarPortName0
    {9, 8, 8}, // 25 NVRAMVarPortName1
    {10, 0, 8}, // 26 NVRAMVarPortName2
    {10, 8, 8}, // 27 NVRAMVarPortName3
    {11, 0, 8}, // 28 NVRAMVarPortName4
    {11, 8, 8}, // 29 NVRAMVarPortName5
    {12, 0, 8}, // 30 NVRAMVarPortName6
    {12, 8, 8}, // 31 NVRAMVarPortName7
    {13, 0, 8}, // 32 NVRAMVarAdapterHardLoopID
    {13, 8, 8}, // 33 NVRAMVarInquiryData
    {14, 0, 8}, // 34 NVRAMVarLoginTimeout
    {15, 0, 8}, // 35 NVRAMVarNodeName0
    {15, 8, 8}, // 36 NVRAMVarNodeName1
    {16, 0, 8}, // 37 NVRAMVarNodeName2
    {16, 8, 8}, // 38 NVRAMVarNodeName3
    {17, 0, 8}, // 39 NVRAMVarNodeName4
    {17, 8, 8}, // 40 NVRAMVarNodeName5
    {18, 0, 8}, // 41 NVRAMVarNodeName6
    {18, 8, 8}, // 42 NVRAMVarNodeName7
    {19, 0, 4}, // 43 NVRAMVarTimerOperationMode
    {19, 4, 3}, // 44 NVRAMVarInitConfigMode
    {19, 7, 1}, // 45 NVRAMVarEnableNonPartOnLIHAFailure
    {19, 8, 1}, // 46 NVRAMVarEnableClass2
    {19, 9, 1}, // 47 NVRAMVarEnableAck0
    {19, 12, 1}, // 48 NVRAMVarEnableFCTape
    {19, 13, 1}, // 49 NVRAMVarEnableFCConfirm
    {19, 14, 1}, // 50 NVRAMVarEnableCRN
    {19, 15, 1}, // 51 NVRAMVarNoLogoOnLinkDown
    {20, 0, 8}, // 52 NVRAMVarResponseAccumulationTimer
    {20, 8, 8}, // 53 NVRAMVarInterruptDelayTimer
    {21, 1, 1}, // 54 NVRAMVarEnableReadXfrRdy
    {21, 4, 2}, // 55 NVRAMVarFcpRspPayload
    {21, 6, 1}, // 56 NVRAMVarRecvOutOfOrderDataBit
    {21, 14, 2}, // 57 NVRAMVarDataRate
    {35, 1, 1}, // 58 NVRAMVarDisableBIOS
    {35, 2, 1}, // 59 NVRAMVarDisableLUNs
    {35, 3, 1}, // 60 NVRAMVarEnableSelectableBoot
    {35, 4, 1}, // 61 NVRAMVarDisableRISCCodeLoad
    {35, 5, 1}, // 62 NVRAMVarSetCacheLineSize1
    {35, 6, 1}, // 63 NVRAMVarPCIParityDisable
    {35, 7, 1}, // 64 NVRAMVarEnableExtendedLogging
    {35, 8, 1}, // 65 NVRAMVarEnable64BitsAddressing
    {35, 9, 1}, // 66 NVRAMVarEnableLIPReset
    {35, 10, 1}, // 67 NVRAMVarEnableLIPFullLogin
    {35, 11, 1}, // 68 NVRAMVarEnableTargetReset
    {35, 12, 1}, // 69 NVRAMVarEnableDatabaseStorage
    {35, 13, 1}, // 70 NVRAMVarEnableCacheFlushRead
    {35, 14, 1}, // 71 NVRAMVarEnableDatabaseLoad
    {36, 0, 8}, // 72 NVRAMVarBootNodeName0
    {36, 8, 8}, // 73 NVRAMVarBootNodeName1
    {37, 0, 8}, // 74 NVRAMVarBootNodeName2
    {37, 8, 8}, // 75 NVRAMVarBootNodeName3
    {38, 0, 8}, // 76 NVRAMVarBootNodeName4
    {38, 8, 8}, // 77 NVRAMVarBootNodeName5
    {39, 0, 8}, // 78 NVRAMVarBootNodeName6
    {39, 8, 8}, // 79 NVRAMVarBootNodeName7
    {40, 0, 8}, // 80 NVRAMVarBootLUNNumber
    {40, 8, 8}, // 81 NVRAMVarResetDelay
    {41, 0, 8}, // 82 NVRAMVarPortDownRetryCount
    {42, 0, 16}, // 83 NVRAMVarMaximumLUNsPerTarget
    {43, 0, 8}, // 84 NVRAMVarFcodeBootPortName0
    {43, 8, 8}, // 85 NVRAMVarFcodeBootPortName1
    {44, 0, 8}, // 86 NVRAMVarFcodeBootPortName2
    {44, 8, 8}, // 87 NVRAMVarFcodeBootPortName3
    {45, 0, 8}, // 88 NVRAMVarFcodeBootPortName4
    {45, 8, 8}, // 89 NVRAMVarFcodeBootPortName5
    {46, 0, 8}, // 90 NVRAMVarFcodeBootPortName6
    {46, 8, 8}, // 91 NVRAMVarFcodeBootPortName7
    {55, 0, 1}, // 92 NVRAMVarSelectiveLogin
    {55, 1, 1}, // 93 NVRAMVarEnableAltBootDevice
    {55, 3, 1}, // 94 NVRAMVarEnableBootOrderList
    {55, 5, 1}, // 95 NVRAMVarEnableSelectiveLUN
    {55, 7, 1}, // 96 NVRAMVarForceWorldLogin
    {56, 0, 8}, // 97 NVRAMVarLinkDownTimeout
    {64, 0, 8}, // 98 NVRAMVarAlt1BootPortName0
    {64, 8, 8}, // 99 NVRAMVarAlt1BootPortName1
    {65, 0, 8}, // 100 NVRAMVarAlt1BootPortName2
    {65, 8, 8}, // 101 NVRAMVarAlt1BootPortName3
    {66, 0, 8}, // 102 NVRAMVarAlt1BootPortName4
    {66, 8, 8}, // 103 NVRAMVarAlt1BootPortName5
    {67, 0, 8}, // 104 NVRAMVarAlt1BootPortName6
    {67, 8, 8}, // 105 NVRAMVarAlt1BootPortName7
    {68, 0, 16}, // 106 NVRAMVarAlt1BootLUNNumber
    {69, 0, 8}, // 107 NVRAMVarAlt2BootPortName0
    {69, 8, 8}, // 108 NVRAMVarAlt2BootPortName1
    {70, 0, 8}, // 109 NVRAMVarAlt2BootPortName2
    {70, 8, 8}, // 110 NVRAMVarAlt2BootPortName3
    {71, 0, 8}, // 111 NVRAMVarAlt2BootPortName4
    {71, 8, 8}, // 112 NVRAMVarAlt2BootPortName5
    {72, 0, 8}, // 113 NVRAMVarAlt2BootPortName6
    {72, 8, 8}, // 114 NVRAMVarAlt2BootPortName7
    {73, 0, 16}, // 115 NVRAMVarAlt2BootLUNNumber
    {74, 0, 8}, // 116 NVRAMVarAlt3BootPortName0
    {74, 8, 8}, // 117 NVRAMVarAlt3BootPortName1
    {75, 0, 8}, // 118 NVRAMVarAlt3BootPortName2
    {75, 8, 8}, // 119 NVRAMVarAlt3BootPortName3
    {76, 0, 8}, // 120 NVRAMVarAlt3BootPortName4
    {76, 8, 8}, // 121 NVRAMVarAlt3BootPortName5
    {77, 0, 8}, // 122 NVRAMVarAlt3BootPortName6
    {77, 8, 8}, // 123 NVRAMVarAlt3BootPortName7
    {78, 0, 16}, // 124 NVRAMVarAlt3BootLUNNumber
    {122, 0, 16}, // 125 NVRAMVarSubSystemVendorID0
    {124, 0, 16}, // 126 NVRAMVarSubSystemDeviceID0
    {125, 0, 16}, // 127 NVRAMVarSubSystemVendorID1
    {126, 0, 16}, // 128 NVRAMVarSubSystemDeviceID1
    {127, 8, 8}, // 129 NVRAMVarCheckSum
    {0, 0, 0}, // 130 NVRAMVarEnableFabricAssigWWPN
    {0, 0, 0}, // 131 NVRAMVarEnableFabricAssgBootLun
    {0, 0, 0}, // 132 NVRAMVarEnableDPort
    {0, 0, 0}, // 133 NVRAMVarExtBBCrd4LR
    {0, 0, 0}, // 134 NVRAMVarEnableDistanceSupport
    {0, 0, 0}, // 135 NVRAMVarMinSpeed
    {0, 0, 0}, // 136 NVRAMVarPreferFCP
    {0, 0, 0}, // 137 NVRAMVarDisableScm
    {0, 0, 0}, // 138 NVRAMVarScmrDriverDefault
    {0, 0, 0}, // 139 NVRAMVarScmrDefaultQueue
    {0, 0, 0}, // 140 NVRAMVarScmrDriverThrottling
    {0, 0, 0}, // 141 NVRAMVarScmrProfile
    {0, 0, 0}, // 142 NVRAMVarConsoleOutDisable
    {0, 0, 0}, // 143 NVRAMVarUefiBofm
    {0, 0, 0}, // 144 NVRAMVarActiveBofmTarget0
    {0, 0, 0}, // 145 NVRAMVarActiveBofmTarget1
    {0, 0, 0}, // 146 NVRAMVarBofmBootTarget
    {0, 0, 0}, // 147 NVRAMVarPortError
    {0, 0, 0}, // 148 NVRAMVarNVMeEnableBit
    {0, 0, 0}, // 149 NVRAMVarAlt4BootPortName0
    {0, 0, 0}, // 150 NVRAMVarAlt4BootPortName1
    {0, 0, 0}, // 151 NVRAMVarAlt4BootPortName2
    {0, 0, 0}, // 152 NVRAMVarAlt4BootPortName3
    {0, 0, 0}, // 153 NVRAMVarAlt4BootPortName4
    {0, 0, 0}, // 154 NVRAMVarAlt4BootPortName5
    {0, 0, 0}, // 155 NVRAMVarAlt4BootPortName6
    {0, 0, 0}, // 156 NVRAMVarAlt4BootPortName7
    {0, 0, 0}, // 157 NVRAMVarAlt4BootLUNNumber
    {0, 0, 0}, // 158 NVRAMVarAlt5BootPortName0
    {0, 0, 0}, // 159 NVRAMVarAlt5BootPortName1
    {0, 0, 0}, // 160 NVRAMVarAlt5BootPortName2
    {0, 0, 0}, // 161 NVRAMVarAlt5BootPortName3
    {0, 0, 0}, // 162 NVRAMVarAlt5BootPortName4
    {0, 0, 0}, // 163 NVRAMVarAlt5BootPortName5
    {0, 0, 0}, // 164 NVRAMVarAlt5BootPortName6
    {0, 0, 0}, // 165 NVRAMVarAlt5BootPortName7
    {0, 0, 0}, // 166 NVRAMVarAlt5BootLUNNumber
    {0, 0, 0}, // 167 NVRAMVarAlt6BootPortName0
    {0, 0, 0}, // 168 NVRAMVarAlt6BootPortName1
    {0, 0, 0}, // 169 NVRAMVarAlt6BootPortName2
    {0, 0, 0}, // 170 NVRAMVarAlt6BootPortName3
    {0, 0, 0}, // 171 NVRAMVarAlt6BootPortName4
    {0, 0, 0}, // 172 NVRAMVarAlt6BootPortName5
    {0, 0, 0}, // 173 NVRAMVarAlt6BootPortName6
    {0, 0, 0}, // 174 NVRAMVarAlt6BootPortName7
    {0, 0, 0}, // 175 NVRAMVarAlt6BootLUNNumber
    {0, 0, 0}, // 176 NVRAMVarAlt7BootPortName0
    {0, 0, 0}, // 177 NVRAMVarAlt7BootPortName1
    {0, 0, 0}, // 178 NVRAMVarAlt7BootPortName2
    {0, 0, 0}, // 179 NVRAMVarAlt7BootPortName3
    {0, 0, 0}, // 180 NVRAMVarAlt7BootPortName4
    {0, 0, 0}, // 181 NVRAMVarAlt7BootPortName5
    {0, 0, 0}, // 182 NVRAMVarAlt7BootPortName6
    {0, 0, 0}, // 183 NVRAMVarAlt7BootPortName7
    {0, 0, 0}, // 184 NVRAMVarAlt7BootLUNNumber
    {0, 0, 0}, // 185 NVRAMVarPortDisableState
    {0, 0, 0}, // 186 NVRAMVarEnableFabricPriority
    {0, 0, 0}, // 187 NVRAMVarEnableVirtualLane
}};

// jdxx and later: byte offset, start bit, length.
constexpr place_table jdxx_places = {{
    {0, 0, 32}, // 0 NVRAMVarId
    {4, 0, 16}, // 1 NVRAMVarVersion
    {DV_NVRAM_ABSENT, 0, 0}, // 2 NVRAMVarRiscVersion
    {8, 0, 1}, // 3 NVRAMVarRiscEnableHardLoopID
    {8, 1, 1}, // 4 NVRAMVarEnableFairness
    {8, 2, 1}, // 5 NVRAMVarEnableFullDuplex
    {8, 3, 1}, // 6 NVRAMVarEnableFastPosting
    {8, 4, 1}, // 7 NVRAMVarEnableTargetMode
    {8, 5, 1}, // 8 NVRAMVarDisableInitiatorMode
    {8, 6, 1}, // 9 NVRAMVarEnableADISC
    {8, 7, 1}, // 10 NVRAMVarTargetInquiryData
    {8, 8, 1}, // 11 NVRAMVarEnablePDBCNotify
    {8, 9, 1}, // 12 NVRAMVarNonParticipatingLIP
    {8, 10, 1}, // 13 NVRAMVarDescendingSearchLoopID
    {8, 11, 1}, // 14 NVRAMVarAcquireLoopIDInLIPA
    {8, 12, 1}, // 15 NVRAMVarStopPortQOnFullStatus
    {8, 13, 1}, // 16 NVRAMVarFullLoginAfterLIP
    {8, 14, 1}, // 17 NVRAMVarNodeNameOption
    {DV_NVRAM_ABSENT, 0, 0}, // 18 NVRAMVarExtIFWCBEnableBit
    {12, 0, 16}, // 19 NVRAMVarFramePayloadSize
    {14, 0, 16}, // 20 NVRAMVarMaxIocbAllocation
    {16, 0, 16}, // 21 NVRAMVarExecutionThrottle
    {18, 0, 8}, // 22 NVRAMVarRetryCount
    {DV_NVRAM_ABSENT, 0, 0}, // 23 NVRAMVarRetryDelay
    {20, 0, 8}, // 24 NVRAMVarPortName0
    {21, 0, 8}, // 25 NVRAMVarPortName1
    {22, 0, 8}, // 26 NVRAMVarPortName2
    {23, 0, 8}, // 27 NVRAMVarPortName3
    {24, 0, 8}, // 28 NVRAMVarPortName4
    {25, 0, 8}, // 29 NVRAMVarPortName5
    {26, 0, 8}, // 30 NVRAMVarPortName6
    {27, 0, 8}, // 31 NVRAMVarPortName7
    {28, 0, 16}, // 32 NVRAMVarAdapterHardLoopID
    {DV_NVRAM_ABSENT, 0, 0}, // 33 NVRAMVarInquiryData
    {30, 0, 16}, // 34 NVRAMVarLoginTimeout
    {32, 0, 8}, // 35 NVRAMVarNodeName0
    {33, 0, 8}, // 36 NVRAMVarNodeName1
    {34, 0, 8}, // 37 NVRAMVarNodeName2
    {35, 0, 8}, // 38 NVRAMVarNodeName3
    {36, 0, 8}, // 39 NVRAMVarNodeName4
    {37, 0, 8}, // 40 NVRAMVarNodeName5
    {38, 0, 8}, // 41 NVRAMVarNodeName6
    {39, 0, 8}, // 42 NVRAMVarNodeName7
    {40, 0, 4}, // 43 NVRAMVarTimerOperationMode
    {40, 4, 3}, // 44 NVRAMVarInitConfigMode
    {40, 7, 1}, // 45 NVRAMVarEnableNonPartOnLIHAFailure
    {40, 8, 1}, // 46 NVRAMVarEnableClass2
    {40, 9, 1}, // 47 NVRAMVarEnableAck0
    {40, 12, 1}, // 48 NVRAMVarEnableFCTape
    {DV_NVRAM_ABSENT, 0, 0}, // 49 NVRAMVarEnableFCConfirm
    {DV_NVRAM_ABSENT, 0, 0}, // 50 NVRAMVarEnableCRN
    {DV_NVRAM_ABSENT, 0, 0}, // 51 NVRAMVarNoLogoOnLinkDown
    {DV_NVRAM_ABSENT, 0, 0}, // 52 NVRAMVarResponseAccumulationTimer
    {44, 0, 16}, // 53 NVRAMVarInterruptDelayTimer
    {48, 1, 1}, // 54 NVRAMVarEnableReadXfrRdy
    {48, 4, 2}, // 55 NVRAMVarFcpRspPayload
    {48, 6, 1}, // 56 NVRAMVarRecvOutOfOrderDataBit
    {48, 13, 3}, // 57 NVRAMVarDataRate
    {256, 1, 1}, // 58 NVRAMVarDisableBIOS
    {DV_NVRAM_ABSENT, 0, 0}, // 59 NVRAMVarDisableLUNs
    {256, 3, 1}, // 60 NVRAMVarEnableSelectableBoot
    {256, 4, 1}, // 61 NVRAMVarDisableRISCCodeLoad
    {DV_NVRAM_ABSENT, 0, 0}, // 62 NVRAMVarSetCacheLineSize1
    {DV_NVRAM_ABSENT, 0, 0}, // 63 NVRAMVarPCIParityDisable
    {DV_NVRAM_ABSENT, 0, 0}, // 64 NVRAMVarEnableExtendedLogging
    {DV_NVRAM_ABSENT, 0, 0}, // 65 NVRAMVarEnable64BitsAddressing
    {DV_NVRAM_ABSENT, 0, 0}, // 66 NVRAMVarEnableLIPReset
    {256, 10, 1}, // 67 NVRAMVarEnableLIPFullLogin
    {256, 11, 1}, // 68 NVRAMVarEnableTargetReset
    {DV_NVRAM_ABSENT, 0, 0}, // 69 NVRAMVarEnableDatabaseStorage
    {DV_NVRAM_ABSENT, 0, 0}, // 70 NVRAMVarEnableCacheFlushRead
    {DV_NVRAM_ABSENT, 0, 0}, // 71 NVRAMVarEnableDatabaseLoad
    {276, 0, 8}, // 72 NVRAMVarBootNodeName0
    {277, 0, 8}, // 73 NVRAMVarBootNodeName1
    {278, 0, 8}, // 74 NVRAMVarBootNodeName2
    {279, 0, 8}, // 75 NVRAMVarBootNodeName3
    {280, 0, 8}, // 76 NVRAMVarBootNodeName4
    {281, 0, 8}, // 77 NVRAMVarBootNodeName5
    {282, 0, 8}, // 78 NVRAMVarBootNodeName6
    {283, 0, 8}, // 79 NVRAMVarBootNodeName7
    {284, 0, 16}, // 80 NVRAMVarBootLUNNumber
    {286, 0, 8}, // 81 NVRAMVarResetDelay
    {298, 0, 16}, // 82 NVRAMVarPortDownRetryCount
    {310, 0, 16}, // 83 NVRAMVarMaximumLUNsPerTarget
    {DV_NVRAM_ABSENT, 0, 0}, // 84 NVRAMVarFcodeBootPortName0
    {DV_NVRAM_ABSENT, 0, 0}, // 85 NVRAMVarFcodeBootPortName1
    {DV_NVRAM_ABSENT, 0, 0}, // 86 NVRAMVarFcodeBootPortName2
    {DV_NVRAM_ABSENT, 0, 0}, // 87 NVRAMVarFcodeBootPortName3
    {DV_NVRAM_ABSENT, 0, 0}, // 88 NVRAMVarFcodeBootPortName4
    {DV_NVRAM_ABSENT, 0, 0}, // 89 NVRAMVarFcodeBootPortName5
    {DV_NVRAM_ABSENT, 0, 0}, // 90 NVRAMVarFcodeBootPortName6
    {DV_NVRAM_ABSENT, 0, 0}, // 91 NVRAMVarFcodeBootPortName7
    {324, 0, 1}, // 92 NVRAMVarSelectiveLogin
    {324, 1, 1}, // 93 NVRAMVarEnableAltBootDevice
    {324, 3, 1}, // 94 NVRAMVarEnableBootOrderList
    {324, 5, 1}, // 95 NVRAMVarEnableSelectiveLUN
    {324, 7, 1}, // 96 NVRAMVarForceWorldLogin
    {322, 0, 16}, // 97 NVRAMVarLinkDownTimeout
    {288, 0, 8}, // 98 NVRAMVarAlt1BootPortName0
    {289, 0, 8}, // 99 NVRAMVarAlt1BootPortName1
    {290, 0, 8}, // 100 NVRAMVarAlt1BootPortName2
    {291, 0, 8}, // 101 NVRAMVarAlt1BootPortName3
    {292, 0, 8}, // 102 NVRAMVarAlt1BootPortName4
    {293, 0, 8}, // 103 NVRAMVarAlt1BootPortName5
    {294, 0, 8}, // 104 NVRAMVarAlt1BootPortName6
    {295, 0, 8}, // 105 NVRAMVarAlt1BootPortName7
    {296, 0, 16}, // 106 NVRAMVarAlt1BootLUNNumber
    {300, 0, 8}, // 107 NVRAMVarAlt2BootPortName0
    {301, 0, 8}, // 108 NVRAMVarAlt2BootPortName1
    {302, 0, 8}, // 109 NVRAMVarAlt2BootPortName2
    {303, 0, 8}, // 110 NVRAMVarAlt2BootPortName3
    {304, 0, 8}, // 111 NVRAMVarAlt2BootPortName4
    {305, 0, 8}, // 112 NVRAMVarAlt2BootPortName5
    {306, 0, 8}, // 113 NVRAMVarAlt2BootPortName6
    {307, 0, 8}, // 114 NVRAMVarAlt2BootPortName7
    {308, 0, 16}, // 115 NVRAMVarAlt2BootLUNNumber
    {312, 0, 8}, // 116 NVRAMVarAlt3BootPortName0
    {313, 0, 8}, // 117 NVRAMVarAlt3BootPortName1
    {314, 0, 8}, // 118 NVRAMVarAlt3BootPortName2
    {315, 0, 8}, // 119 NVRAMVarAlt3BootPortName3
    {316, 0, 8}, // 120 NVRAMVarAlt3BootPortName4
    {317, 0, 8}, // 121 NVRAMVarAlt3BootPortName5
    {318, 0, 8}, // 122 NVRAMVarAlt3BootPortName6
    {319, 0, 8}, // 123 NVRAMVarAlt3BootPortName7
    {320, 0, 16}, // 124 NVRAMVarAlt3BootLUNNumber
    {504, 0, 16}, // 125 NVRAMVarSubSystemVendorID0
    {506, 0, 16}, // 126 NVRAMVarSubSystemDeviceID0
    {504, 0, 16}, // 127 NVRAMVarSubSystemVendorID1
    {506, 0, 16}, // 128 NVRAMVarSubSystemDeviceID1
    {508, 0, 32}, // 129 NVRAMVarCheckSum
    {324, 8, 1}, // 130 NVRAMVarEnableFabricAssigWWPN
    {324, 9, 1}, // 131 NVRAMVarEnableFabricAssgBootLun
    {52, 0, 1}, // 132 NVRAMVarEnableDPort
    {52, 1, 1}, // 133 NVRAMVarExtBBCrd4LR
    {52, 2, 1}, // 134 NVRAMVarEnableDistanceSupport
    {52, 4, 4}, // 135 NVRAMVarMinSpeed
    {52, 8, 1}, // 136 NVRAMVarPreferFCP
    {406, 7, 1}, // 137 NVRAMVarDisableScm
    {180, 0, 1}, // 138 NVRAMVarScmrDriverDefault
    {180, 1, 1}, // 139 NVRAMVarScmrDefaultQueue
    {180, 2, 1}, // 140 NVRAMVarScmrDriverThrottling
    {181, 0, 8}, // 141 NVRAMVarScmrProfile
    {256, 15, 1}, // 142 NVRAMVarConsoleOutDisable
    {400, 0, 1}, // 143 NVRAMVarUefiBofm
    {400, 1, 1}, // 144 NVRAMVarActiveBofmTarget0
    {400, 2, 1}, // 145 NVRAMVarActiveBofmTarget1
    {400, 3, 1}, // 146 NVRAMVarBofmBootTarget
    {402, 0, 8}, // 147 NVRAMVarPortError
    {406, 0, 1}, // 148 NVRAMVarNVMeEnableBit
    {328, 0, 8}, // 149 NVRAMVarAlt4BootPortName0
    {329, 0, 8}, // 150 NVRAMVarAlt4BootPortName1
    {330, 0, 8}, // 151 NVRAMVarAlt4BootPortName2
    {331, 0, 8}, // 152 NVRAMVarAlt4BootPortName3
    {332, 0, 8}, // 153 NVRAMVarAlt4BootPortName4
    {333, 0, 8}, // 154 NVRAMVarAlt4BootPortName5
    {334, 0, 8}, // 155 NVRAMVarAlt4BootPortName6
    {335, 0, 8}, // 156 NVRAMVarAlt4BootPortName7
    {336, 0, 16}, // 157 NVRAMVarAlt4BootLUNNumber
    {340, 0, 8}, // 158 NVRAMVarAlt5BootPortName0
    {341, 0, 8}, // 159 NVRAMVarAlt5BootPortName1
    {342, 0, 8}, // 160 NVRAMVarAlt5BootPortName2
    {343, 0, 8}, // 161 NVRAMVarAlt5BootPortName3
    {344, 0, 8}, // 162 NVRAMVarAlt5BootPortName4
    {345, 0, 8}, // 163 NVRAMVarAlt5BootPortName5
    {346, 0, 8}, // 164 NVRAMVarAlt5BootPortName6
    {347, 0, 8}, // 165 NVRAMVarAlt5BootPortName7
    {348, 0, 16}, // 166 NVRAMVarAlt5BootLUNNumber
    {352, 0, 8}, // 167 NVRAMVarAlt6BootPortName0
    {353, 0, 8}, // 168 NVRAMVarAlt6BootPortName1
    {354, 0, 8}, // 169 NVRAMVarAlt6BootPortName2
    {355, 0, 8}, // 170 NVRAMVarAlt6BootPortName3
    {356, 0, 8}, // 171 NVRAMVarAlt6BootPortName4
    {357, 0, 8}, // 172 NVRAMVarAlt6BootPortName5
    {358, 0, 8}, // 173 NVRAMVarAlt6BootPortName6
    {359, 0, 8}, // 174 NVRAMVarAlt6BootPortName7
    {360, 0, 16}, // 175 NVRAMVarAlt6BootLUNNumber
    {364, 0, 8}, // 176 NVRAMVarAlt7BootPortName0
    {365, 0, 8}, // 177 NVRAMVarAlt7BootPortName1
    {366, 0, 8}, // 178 NVRAMVarAlt7BootPortName2
    {367, 0, 8}, // 179 NVRAMVarAlt7BootPortName3
    {368, 0, 8}, // 180 NVRAMVarAlt7BootPortName4
    {369, 0, 8}, // 181 NVRAMVarAlt7BootPortName5
    {370, 0, 8}, // 182 NVRAMVarAlt7BootPortName6
    {371, 0, 8}, // 183 NVRAMVarAlt7BootPortName7
    {372, 0, 16}, // 184 NVRAMVarAlt7BootLUNNumber
    {192, 0, 1}, // 185 NVRAMVarPortDisableState
    {193, 0, 1}, // 186 NVRAMVarEnableFabricPriority
    {193, 2, 1}, // 187 NVRAMVarEnableVirtualLane
}};
// clang-format on

constexpr dv_nvram_column column(const place_table &t, uint32_t place::*field) {
    // Starts from an all-zero column and copies one member of every row, picked by the member
    // pointer, so index i of the result is variable i. For example, the offset column of
    // legacy_places holds 5 at index 19 and 21 at index 57.
    dv_nvram_column c{};
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = t[i].*field;
    return c;
}

// Builds the masks used by field and with_field. Index n has its n low bits set, so m[3] is 7 and
// m[16] is 0xFFFF, while m[0] stays 0 from the zero initialisation.
constexpr std::array<uint32_t, 33> bitmasks() {
    std::array<uint32_t, 33> m{};
    // The 32-bit entry is set directly because shifting a 32-bit 1u left by 32 is undefined in
    // C++. Every other entry is (1 << n) - 1.
    for (uint32_t n = 1; n < 33; ++n)
        m[n] = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    return m;
}

// Setting bits: the identity of the image (ID, version, subsystem IDs,
// checksum) is visible and read-only on the listed boards; the settings up to
// the checksum are visible; the later variables have no attributes.
constexpr uint32_t SETTING_VISIBLE = 0x222;
// Each hex digit of a setting word pairs with one board. Bit 1 of the digit marks the variable
// visible on that board and bit 0 marks it read-only, matching the mask pairs 0x2/0x1, 0x20/0x10
// and 0x200/0x100. So 0x222 is visible on all three boards and read-only on none, while 0x333 is
// visible and read-only on all three.
constexpr uint32_t SETTING_IDENTITY = 0x333;

// The fill runs first and the identity list then overwrites its seven entries, so the order of the
// two loops matters. Variables after NVRAMVarCheckSum keep 0 and so test as neither visible nor
// read-only on any board.
constexpr dv_nvram_column setting_bits() {
    dv_nvram_column c{};
    for (uint32_t i = 0; i <= NVRAMVarCheckSum; ++i)
        c[i] = SETTING_VISIBLE;
    for (uint32_t i : {NVRAMVarId, NVRAMVarVersion, NVRAMVarSubSystemVendorID0, NVRAMVarSubSystemDeviceID0,
                       NVRAMVarSubSystemVendorID1, NVRAMVarSubSystemDeviceID1, NVRAMVarCheckSum})
        c[i] = SETTING_IDENTITY;
    return c;
}

// Little-endian: byte at is the low half and byte at + 1 the high half, so bytes 0x34, 0x12 give
// 0x1234. The bytes promote to int, which holds an 8-bit shift without overflow.
uint16_t get16(const uint8_t *p, uint32_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
// Each byte is widened to uint32_t before its shift, because shifting a promoted int byte of 0x80
// or more left by 24 would overflow a signed int. Bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
uint32_t get32(const uint8_t *p, uint32_t at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
// The inverse of get16, low byte first, so a value written here reads back unchanged through
// get16.
void put16(uint8_t *p, uint32_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The inverse of get32: the low byte goes to at and the high byte to at + 3.
void put32(uint8_t *p, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The image ID is a text of up to four bytes: copying stops at its first zero
// byte and the rest is cleared.
void put_id(uint8_t *p, uint32_t at, uint32_t value) {
    // The value is first laid out little-endian, the byte order get32 reads. A stored ID therefore
    // reads back as the value set, as long as it has no zero byte before its last.
    uint8_t text[4];
    put32(text, 0, value);
    // Once a zero byte is seen, every later byte is written as zero. The value 0x12003456 gives
    // the bytes 56 34 00 12 and is stored as 56 34 00 00, so it reads back as 0x00003456.
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        ended = ended || text[i] == 0;
        p[at + i] = ended ? 0 : text[i];
    }
}

// Shifts the field down to bit 0 and keeps length bits. For the word 0xC000, the legacy DataRate
// field (start 14, length 2) gives 3. length indexes g_bitmask, so it must stay within 0 to 32.
uint32_t field(uint32_t word, uint32_t start, uint32_t length) { return (word >> start) & g_bitmask[length]; }

// Clears the field's bits in the word and ORs in the new value. The value is masked, so bits wider
// than the field are dropped and neighbouring fields keep their bits: start 4, length 2 and value
// 7 on the word 0 give 0x30, not 0x70.
uint32_t with_field(uint32_t word, uint32_t start, uint32_t length, uint32_t value) {
    uint32_t mask = g_bitmask[length] << start;
    return (word & ~mask) | ((value << start) & mask);
}

// A port without phy_info counts as legacy, so its images are handled with the 256-byte,
// word-addressed table.
bool jdxx_table(const dvapi_priv_database *port) {
    return port->phy_info && dv_id_in_set(DV_SET_JDXX_AND_LATER, port->phy_info->device_id);
}

// Attribute test shared by the read-only and visible checks.
uint32_t has_setting(const uint8_t *nvram, uint32_t parmNumber, const std::array<uint32_t, 10> &masks) {
    // A null image or a number at or past NVRAMVarEnd answers "no" (SDERR_UNKNOWN), not an
    // invalid-parameter status.
    if (!nvram || parmNumber >= NVRAMVarEnd)
        return SDERR_UNKNOWN;
    // The board number is read with the legacy getter, i.e. the 16-bit word at word offset 126
    // (bytes 252 and 253), whatever layout the image has.
    uint32_t board = DVSDNVR_GetVariableValue(nvram, NVRAMVarSubSystemDeviceID1);
    // Numbers above 9 share index 9. Indices 0 and 3 to 8 hold mask 0, so on those boards no
    // variable is visible or read-only.
    if (board > 9)
        board = 9;
    // Worked case on board 2: Version (setting 0x333) ANDed with the read-only mask 0x10 gives
    // 0x10, so it is read-only. ExecutionThrottle (0x222) gives 0 against 0x10 but 0x20 against
    // the visible mask 0x20, so it is visible and writable.
    return (g_variableSettingBits[parmNumber] & masks[board]) ? SDERR_SUCCESS : SDERR_UNKNOWN;
}

} // namespace

// The exported columns are copies of the row tables above, one array per member, indexed by
// variable number. A change to a row therefore reaches every column view; edit the rows, not these
// lines.
const dv_nvram_column g_variableWordOffset = column(legacy_places, &place::offset);
const dv_nvram_column g_variableStartBit = column(legacy_places, &place::start);
const dv_nvram_column g_variableBitsLength = column(legacy_places, &place::length);
const dv_nvram_column g_variableOffset_jdxx = column(jdxx_places, &place::offset);
const dv_nvram_column g_variableStartBit_jdxx = column(jdxx_places, &place::start);
const dv_nvram_column g_variableBitsLength_jdxx = column(jdxx_places, &place::length);
// Shared by field and with_field and exported through the header, so its index range of 0 to 32 is
// the limit on any table length.
const std::array<uint32_t, 33> g_bitmask = bitmasks();
const dv_nvram_column g_variableSettingBits = setting_bits();
// Indexed by the clamped board number from has_setting. Only indices 1, 2 and 9 carry a bit, which
// sits at bit 0 of that board's setting digit.
const std::array<uint32_t, 10> g_deviceIDWithReadOnlyBitMask = {0, 0x1, 0x10, 0, 0, 0, 0, 0, 0, 0x100};
// Each visible bit sits one place above the read-only bit of the same board, matching bit 1 of
// each setting digit.
const std::array<uint32_t, 10> g_deviceIDWithVisibleBitMask = {0, 0x2, 0x20, 0, 0, 0, 0, 0, 0, 0x200};

// Only the first 130 entries are given. Aggregate initialisation of std::array leaves entries 130
// to 187 null, which DVSDNVR_GetVariableDescription passes on as "no text".
const std::array<const char *, NVRAMVarEnd> g_variableDescription = {
    "ID", // 0
    "Version", // 1
    "RISC Version", // 2
    "Enable Hard Loop ID", // 3
    "Enable Fairness", // 4
    "Enable Full Duplex", // 5
    "Enable Fast Posting", // 6
    "Enable Target Mode", // 7
    "Disable Initiator Mode", // 8
    "Enable ADISC", // 9
    "Target Inquiry Data", // 10
    "Enable PDBC Notify", // 11
    "Non-Participating LIP", // 12
    "Descending Search Loop ID", // 13
    "Acquire Loop ID in LIPA", // 14
    "Stop Port Queue on Full Status", // 15
    "Full Login after LIP", // 16
    "Node Name Option", // 17
    "Extended IFWCB Enable", // 18
    "Frame Payload Size", // 19
    "Maximum IOCB Allocation", // 20
    "Execution Throttle", // 21
    "Retry Count", // 22
    "Retry Delay", // 23
    "Port Name 0", // 24
    "Port Name 1", // 25
    "Port Name 2", // 26
    "Port Name 3", // 27
    "Port Name 4", // 28
    "Port Name 5", // 29
    "Port Name 6", // 30
    "Port Name 7", // 31
    "Adapter Hard Loop ID", // 32
    "Inquiry Data", // 33
    "Login Timeout", // 34
    "Node Name 0", // 35
    "Node Name 1", // 36
    "Node Name 2", // 37
    "Node Name 3", // 38
    "Node Name 4", // 39
    "Node Name 5", // 40
    "Node Name 6", // 41
    "Node Name 7", // 42
    "Timer Operation Mode", // 43
    "Init Config Mode", // 44
    "Enable Non-Participation on LIHA Failure", // 45
    "Enable Class 2", // 46
    "Enable ACK0", // 47
    "Enable FC Tape", // 48
    "Enable FC Confirm", // 49
    "Enable CRN", // 50
    "No LOGO on Link Down", // 51
    "Response Accumulation Timer", // 52
    "Interrupt Delay Timer", // 53
    "Enable Read XFER_RDY", // 54
    "FCP RSP Payload", // 55
    "Receive Out of Order Data", // 56
    "Data Rate", // 57
    "Disable BIOS", // 58
    "Disable LUNs", // 59
    "Enable Selectable Boot", // 60
    "Disable RISC Code Load", // 61
    "Set Cache Line Size 1", // 62
    "PCI Parity Disable", // 63
    "Enable Extended Logging", // 64
    "Enable 64-Bit Addressing", // 65
    "Enable LIP Reset", // 66
    "Enable LIP Full Login", // 67
    "Enable Target Reset", // 68
    "Enable Database Storage", // 69
    "Enable Cache Flush Read", // 70
    "Enable Database Load", // 71
    "Boot Node Name 0", // 72
    "Boot Node Name 1", // 73
    "Boot Node Name 2", // 74
    "Boot Node Name 3", // 75
    "Boot Node Name 4", // 76
    "Boot Node Name 5", // 77
    "Boot Node Name 6", // 78
    "Boot Node Name 7", // 79
    "Boot LUN Number", // 80
    "Reset Delay", // 81
    "Port Down Retry Count", // 82
    "Maximum LUNs per Target", // 83
    "FCode Boot Port Name 0", // 84
    "FCode Boot Port Name 1", // 85
    "FCode Boot Port Name 2", // 86
    "FCode Boot Port Name 3", // 87
    "FCode Boot Port Name 4", // 88
    "FCode Boot Port Name 5", // 89
    "FCode Boot Port Name 6", // 90
    "FCode Boot Port Name 7", // 91
    "Selective Login", // 92
    "Enable Alternate Boot Device", // 93
    "Enable Boot Order List", // 94
    "Enable Selective LUN", // 95
    "Force World Login", // 96
    "Link Down Timeout", // 97
    "Alternate 1 Boot Port Name 0", // 98
    "Alternate 1 Boot Port Name 1", // 99
    "Alternate 1 Boot Port Name 2", // 100
    "Alternate 1 Boot Port Name 3", // 101
    "Alternate 1 Boot Port Name 4", // 102
    "Alternate 1 Boot Port Name 5", // 103
    "Alternate 1 Boot Port Name 6", // 104
    "Alternate 1 Boot Port Name 7", // 105
    "Alternate 1 Boot LUN Number", // 106
    "Alternate 2 Boot Port Name 0", // 107
    "Alternate 2 Boot Port Name 1", // 108
    "Alternate 2 Boot Port Name 2", // 109
    "Alternate 2 Boot Port Name 3", // 110
    "Alternate 2 Boot Port Name 4", // 111
    "Alternate 2 Boot Port Name 5", // 112
    "Alternate 2 Boot Port Name 6", // 113
    "Alternate 2 Boot Port Name 7", // 114
    "Alternate 2 Boot LUN Number", // 115
    "Alternate 3 Boot Port Name 0", // 116
    "Alternate 3 Boot Port Name 1", // 117
    "Alternate 3 Boot Port Name 2", // 118
    "Alternate 3 Boot Port Name 3", // 119
    "Alternate 3 Boot Port Name 4", // 120
    "Alternate 3 Boot Port Name 5", // 121
    "Alternate 3 Boot Port Name 6", // 122
    "Alternate 3 Boot Port Name 7", // 123
    "Alternate 3 Boot LUN Number", // 124
    "Subsystem Vendor ID 0", // 125
    "Subsystem Device ID 0", // 126
    "Subsystem Vendor ID 1", // 127
    "Subsystem Device ID 1", // 128
    "Checksum", // 129
};

// Returns 0 for a null image, for a number at or past NVRAMVarEnd, and for a variable the legacy
// NVRAM lacks (length 0). A result of 0 may therefore mean any of these as well as a stored 0.
uint32_t DVSDNVR_GetVariableValue(const uint8_t *pNVRamStruct, uint32_t parmNumber) {
    if (!pNVRamStruct || parmNumber >= NVRAMVarEnd || g_variableBitsLength[parmNumber] == 0)
        return 0;
    // Word offsets double into byte offsets, so DataRate at word 21 is read from bytes 42 and 43.
    // The highest entry, word 127, reaches bytes 254 and 255, the end of a 256-byte image.
    uint32_t at = g_variableWordOffset[parmNumber] * 2;
    // The ID is the only 32-bit legacy variable and spans words 0 and 1, so it is read whole. The
    // 16-bit path below would return only its low half.
    if (parmNumber == NVRAMVarId)
        return get32(pNVRamStruct, at);
    // Every other legacy field fits inside one 16-bit word, since start + length is at most 16 in
    // the table, so a single get16 covers it.
    return field(get16(pNVRamStruct, at), g_variableStartBit[parmNumber], g_variableBitsLength[parmNumber]);
}

// Absent variables (offset DV_NVRAM_ABSENT) read 0, as do null images and out-of-range numbers.
uint32_t DVSDNVR_GetVariableValue_jdxx(const uint8_t *nvram, uint32_t nvar) {
    if (!nvram || nvar >= NVRAMVarEnd || g_variableOffset_jdxx[nvar] == DV_NVRAM_ABSENT)
        return 0;
    // A full 32-bit word is read at the byte offset even for 8-bit fields, so offset + 3 must lie
    // inside the image. The largest offset, 508 for the checksum, ends at byte 511 of the 512-byte
    // image. For PortName1 (byte 21, start 0, length 8), bytes 21 to 24 are read and only byte 21
    // is kept.
    uint32_t at = g_variableOffset_jdxx[nvar];
    // For the ID, field with start 0 and length 32 would give the same value, since g_bitmask[32]
    // is all ones; the branch reads the word directly.
    if (nvar == NVRAMVarId)
        return get32(nvram, at);
    return field(get32(nvram, at), g_variableStartBit_jdxx[nvar], g_variableBitsLength_jdxx[nvar]);
}

// A null image or a number at or past NVRAMVarEnd gives SDERR_INVALID_PARAMETER, unlike the
// getter, which gives 0.
uint32_t DVSDNVR_SetVariableValue(uint8_t *pNVRamStruct, uint32_t parmNumber, uint32_t dwSetValue) {
    if (!pNVRamStruct || parmNumber >= NVRAMVarEnd)
        return SDERR_INVALID_PARAMETER;
    // When the field already holds the requested value, the image is left untouched. A value wider
    // than the field never compares equal, so it is written and only its low length bits remain: 7
    // into the 2-bit legacy DataRate stores 3.
    uint32_t length = g_variableBitsLength[parmNumber];
    // A variable the older NVRAM lacks has no bits to set.
    if (length == 0 || DVSDNVR_GetVariableValue(pNVRamStruct, parmNumber) == dwSetValue)
        return SDERR_SUCCESS;
    // The ID goes through put_id, which writes bytes 0 to 3. Any other field is a
    // read-modify-write of its one 16-bit word, so the other fields sharing that word (word 4
    // holds sixteen one-bit flags) keep their values.
    uint32_t at = g_variableWordOffset[parmNumber] * 2;
    if (parmNumber == NVRAMVarId)
        put_id(pNVRamStruct, at, dwSetValue);
    else
        put16(pNVRamStruct, at,
              static_cast<uint16_t>(with_field(get16(pNVRamStruct, at), g_variableStartBit[parmNumber], length,
                                               dwSetValue)));
    // Neither setter touches the checksum, so an edited image carries its old checksum word.
    // SDUpdateNVRam recomputes it with dvapi_nvram_set_checksum before writing to adapters whose
    // NVRAM is a flash region.
    return SDERR_SUCCESS;
}

// An absent variable returns success without writing anything, so a success status alone does not
// prove that the image changed.
uint32_t DVSDNVR_SetVariableValue_jdxx(uint8_t *nvram, uint32_t nvar, uint32_t setto) {
    if (!nvram || nvar >= NVRAMVarEnd)
        return SDERR_INVALID_PARAMETER;
    // The offset doubles as the presence test: DV_NVRAM_ABSENT rows return before any byte is read
    // or touched.
    uint32_t at = g_variableOffset_jdxx[nvar];
    if (at == DV_NVRAM_ABSENT || DVSDNVR_GetVariableValue_jdxx(nvram, nvar) == setto)
        return SDERR_SUCCESS;
    // Read-modify-write of the 32-bit window. Setting PortName0 (byte 20, bits 0 to 7) rewrites
    // bytes 20 to 23, but with_field keeps bits 8 to 31, so PortName1 to PortName3 are unchanged.
    if (nvar == NVRAMVarId)
        put_id(nvram, at, setto);
    else
        put32(nvram, at, with_field(get32(nvram, at), g_variableStartBit_jdxx[nvar], g_variableBitsLength_jdxx[nvar],
                                    setto));
    return SDERR_SUCCESS;
}

// Null for numbers past the table and for variables 130 to 187, which have no text.
const char *DVSDNVR_GetVariableDescription(uint32_t parmNumber) {
    return parmNumber < NVRAMVarEnd ? g_variableDescription[parmNumber] : nullptr;
}

// SDERR_SUCCESS means read-only on the image's board. has_setting explains how the board is found
// and which boards have any attributes.
uint32_t DVSDNVR_IsVariableReadOnly(const uint8_t *pNVRamStruct, uint32_t parmNumber) {
    return has_setting(pNVRamStruct, parmNumber, g_deviceIDWithReadOnlyBitMask);
}

// SDERR_SUCCESS means visible. On boards 1, 2 and 9, every variable up to the checksum is visible;
// other boards see none.
uint32_t DVSDNVR_IsVariableVisible(const uint8_t *pNVRamStruct, uint32_t parmNumber) {
    return has_setting(pNVRamStruct, parmNumber, g_deviceIDWithVisibleBitMask);
}

// The table is chosen by the port's device ID, not by anything in the image. The image passed must
// therefore have the port's layout: 512 bytes for jdxx and later, 256 bytes otherwise. Nothing is
// read from the adapter; the handle only picks the table.
SD_UINT32 SDGetVariableValue(int Device, const SD_UINT8 *pNVRam, SD_UINT32 parmNumber) {
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetVariableValue: invalid handle=", static_cast<uint32_t>(Device), 10);
        return SDERR_INVALID_HANDLE;
    }
    // A null pNVRam reads as 0 from either getter, the same as an absent variable.
    return jdxx_table(port) ? DVSDNVR_GetVariableValue_jdxx(pNVRam, parmNumber)
                            : DVSDNVR_GetVariableValue(pNVRam, parmNumber);
}

// Uses the same table choice as SDGetVariableValue. Only the caller's image changes; nothing is
// written to the adapter or rechecksummed here.
SD_UINT32 SDSetVariableValue(int Device, SD_PUINT8 pNVRam, SD_UINT32 parmNumber, SD_UINT32 dwSetValue) {
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSetVariableValue: invalid handle=", static_cast<uint32_t>(Device), 10);
        return SDERR_INVALID_HANDLE;
    }
    // The range is checked here as well so that the bad number is traced; the setters would return
    // the same status without a trace.
    if (parmNumber >= NVRAMVarEnd) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSetVariableValue: invalid variable=", parmNumber, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // A null pNVRam passes the checks above, and either setter then returns
    // SDERR_INVALID_PARAMETER.
    return jdxx_table(port) ? DVSDNVR_SetVariableValue_jdxx(pNVRam, parmNumber, dwSetValue)
                            : DVSDNVR_SetVariableValue(pNVRam, parmNumber, dwSetValue);
}
