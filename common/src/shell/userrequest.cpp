// The option-ROM user request.
#include "common/src/shell/userrequest.h"

#include <cstdio>

#include "common/core/core_runtime.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"

// The one request that the add, get and free calls share. It is null until the first add and is
// null again after a free.
OptionROMUserRequest *g_ptrOptionROMRequest = nullptr;

int32_t addUserOptionROMRequest(const char *request, const char *inFile) {
    if (!g_ptrOptionROMRequest) {
        // The request is allocated once and then reused. A later call with no file keeps the size
        // and path that an earlier call recorded.
        g_ptrOptionROMRequest = static_cast<OptionROMUserRequest *>(CoreZMalloc(sizeof(OptionROMUserRequest)));
        if (!g_ptrOptionROMRequest) {
            ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
            return 10;
        }
    }
    OptionROMUserRequest &req = *g_ptrOptionROMRequest;
    int32_t status = 0;
    if (inFile) {
        // A file that cannot be sized records size 0, never a stale one.
        uint32_t size = 0;
        status = getFileSize(inFile, &size);
        // Statuses 1 and 5 stop before anything is recorded. Any other nonzero status still
        // records the size and path, and is returned at the end.
        if (status == 1 || status == 5) {
            scfxPrint("Unable to open file %s!", inFile);
            return status;
        }
        req.iFileSize = size;
        std::snprintf(req.optROMFile, sizeof req.optROMFile, "%s", inFile);
    }
    // A request word that matches none of the branches leaves Region as it was.
    if (!request) {
        req.Region = 0;
    } else if (striscmp(request, "all") == 0) {
        // A file of 0x10000 or 0x20000 bytes gets region 0; a file of any other size gets 0xFF.
        req.Region = req.iFileSize == 0x10000 || req.iFileSize == 0x20000 ? 0 : 0xFF;
    } else if (striscmp(request, "fw") == 0) {
        // The fw request needs at least 0x10000 bytes. A file of 0xFFFF bytes returns 2 and leaves
        // Region unchanged.
        if (req.iFileSize <= 0xFFFF) return 2;
        req.Region = 1;
    } else if (striscmp(request, "boot") == 0) {
        // The boot request accepts up to 0x40000 bytes; a file of 0x40001 bytes returns 2.
        if (req.iFileSize > 0x40000) return 2;
        req.Region = 7;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "addUserOptionROMRequest: OptionROM request file=%s region=0x%x fsize=%d.",
                   req.optROMFile, req.Region, static_cast<int>(req.iFileSize));
    return status;
}

OptionROMUserRequest *getUserOptionROMReq() { return g_ptrOptionROMRequest; }

void freeUserOptionROMReq() {
    ZELKLogMessage(ZELK_MSG_DEBUG, "freeUserOptionROMReq: Freeing allocated memory...");
    CoreFree(g_ptrOptionROMRequest);
    g_ptrOptionROMRequest = nullptr;
}
