// The run of the engine: start-up, the command line, the one operation and the
// exit status. `ostrel` and `ostrel-sim` both call OstrelMain.
#pragma once

#include <cstdint>
#include <termios.h>

// Operation codes.
enum {
    OSTREL_OP_USAGE = 1,
    OSTREL_OP_VERSION = 2,
    OSTREL_OP_HOST_INFO = 3,
    OSTREL_OP_HBA_INFO = 4,
    OSTREL_OP_NONE = 5,
    OSTREL_OP_UPDATE = 6,
    OSTREL_OP_MBI_VERSION = 7,
    OSTREL_OP_UPDATE_FROM_FILE = 8,
    OSTREL_OP_PBC_VERSION = 9,
    OSTREL_OP_FDT = 10,
};

// Parse results.
enum {
    PARSE_RUN = 0,
    PARSE_USAGE = 1,
    PARSE_VERSION = 2,
    PARSE_INVALID = 7,
    PARSE_NO_MEMORY = 10,
    PARSE_BAD_ADAPTER = 16,
};

// Forms of the adapter argument of "/b" and "/fdt".
enum {
    ADAPTER_INPUT_ALL = 0,
    ADAPTER_INPUT_NUMBER = 1,
    ADAPTER_INPUT_WWPN = 2,
};

constexpr int MAX_ARGUMENTS = 128;
constexpr int MAX_HBA_NUMBER = 128;
constexpr int FILE_NAME_SIZE = 260;
// The update from a named image takes the name into 256 characters.
constexpr int IMAGE_NAME_SIZE = 256;

extern int32_t g_CmdOperation;
extern int32_t g_iFlashMode;
extern int32_t g_updateAllPorts;
extern uint32_t g_AdapterFamilyType;
extern uint8_t g_ForceUpdate;
extern int32_t g_AdapterInputType;
extern int32_t hbaNumber;
extern uint8_t hbaWWPN[8];
extern char FileName[FILE_NAME_SIZE];
extern char g_statusMsg[256];
extern char *argumentList[MAX_ARGUMENTS];
extern uint16_t argumentCount;
extern struct termios g_CurKbdMode;
extern int32_t bAllHBA;
extern int32_t g_bIsIA64Host;

// The body of main: the exit status (modulo 256 by the caller).
int OstrelMain(int argc, char **argv);

void InitializeParameters();
int32_t ParseArg(int argc, char **argv);
int32_t FirstPassParseArg(int argc, char **argv);
int32_t SecondPassParseArg();
void CleanUpArgumentList();
int32_t ParseUserInputForAdapter(const char *text);
int32_t CheckAdapterNumber(const char *text);
int32_t CheckAdapterWWN(const char *text);

int32_t CmdInit(int argc, char **argv);
int32_t getConfigPath();
int32_t ProcessArg();
void cleanup();

// The SIGINT handler only notes the signal; the main thread acts on it at
// its next check (HandlePendingInterrupt), where freeing, closing and
// unloading are safe: the handler may have interrupted malloc or a holder of
// an API semaphore. The run checks between its start-up steps and between
// the steps of the update run; a loop over adapters checks after each
// adapter, so no adapter is left half written and no other is begun.
void CtrlHandler(int signum);
// When a signal was caught: restores the terminal, cleans up, raises the
// signal again (kept blocked), runs "stty echo" and exits with `status`: 1
// before the operation ran, the operation's own status once it has run (an
// update run that wrote adapters must not report "nothing needed").
void HandlePendingInterrupt(int status = 1);
// The status for an interrupt acted on before the operation has run to its
// end: 1 ("nothing needed") while no adapter has been tried; 3 (only some
// adapters updated) once the caller's loop updated or failed one (`tried`)
// or any write has been sent to an adapter's flash in this run.
int InterruptStatus(bool tried = false);

void ShowUsage();
void ShowVersion();
void ShowHostInfo();

uint8_t GetForceUpdateOption();
