// The system-wide SysV semaphores of the device API: one value each, used as
// mutexes shared by every process that uses the API.
#pragma once

#include <sys/types.h>

// Keys, fixed so that all processes meet on the same semaphores.
constexpr key_t DVAPI_THREAD_SEM_KEY = 1054;   // library load and unload
constexpr key_t DVAPI_DBUPDATE_SEM_KEY = 829;  // the shared data file
constexpr key_t DVAPI_FLASH_SEM_KEY = 980;     // sysfs and bsg flash transfers
constexpr key_t DVAPI_DBG_SEM_KEY = 819;       // the trace output

// Identifiers, -1 while the semaphore does not exist in this process.
extern int api_dbupdate_sem_id;
extern int api_flash_sem_id;
extern int api_thread_sem_id;
extern int api_dbg_sem_id;

// The semaphore of the key, created with value 1 when there is none; -1 on failure.
int dvapi_sem_get(key_t db_semkey);
// Removes the semaphore from the system.
void dvapi_sem_del(int sem_id);
// Take and give back (SEM_UNDO, so a dying holder releases it). The semop result;
// a failure is traced and the caller goes on unlocked.
int dvapi_sem_wait(int sem_id);
int dvapi_sem_signal(int sem_id);
