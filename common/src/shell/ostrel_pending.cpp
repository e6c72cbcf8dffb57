// Stand-ins for the calls of the run whose code arrives separately. Each gives
// the failure its caller handles, never a success: an update stand-in never
// ends with 0, 1, 201 or 255, which the installer reads as done or as nothing
// to do. Delete each one when its real function lands.
#include "common/src/shell/ostrel_pending.h"

namespace {

constexpr int32_t kTemplateNoFile = 215;  // no template file: the run goes on

}  // namespace

// LATER: the region template updates; each finds no template until they land.
int32_t UpdatePEPBoardConfigFromFileToAllHBAs(const char *, uint32_t) { return kTemplateNoFile; }
int32_t UpdateCNABoardConfigFromFileToAllHBAs(const char *, uint32_t) { return kTemplateNoFile; }
int32_t UpdateFCBoardConfigFromFileToAllHBAs(const char *, uint32_t) { return kTemplateNoFile; }

