// The host identity record that the shell prints and the chip and policy code
// read, and its fill from the OS layer and the device API.
#pragma once

#include <cstdint>

struct _tagHostInformation {
    uint8_t HostName[256];
    uint8_t HostType[256];
    uint8_t HostVersion[256];
    uint8_t AgentVersion[64];
    int32_t bViewVyPortName;
    uint8_t SdmApiVersion[64];
    uint32_t FoApiCapabilities;
    uint8_t FoApiVersion[64];
    uint8_t FoDriverVersion[64];
    int32_t bOEM_AlternateFailoverProcessDetected;
};
typedef _tagHostInformation HostInformation;

HostInformation *CreateNewHostInformation();
int DeleteHostInformation(HostInformation *hostInformation);
int GetHostInformation(HostInformation *hostInformation);
