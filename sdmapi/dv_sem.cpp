#include "sdmapi/dv_sem.h"

#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

int api_dbupdate_sem_id = -1;
int api_flash_sem_id = -1;
int api_thread_sem_id = -1;
int api_dbg_sem_id = -1;

namespace {

constexpr int SEM_MODE = 0644;
// A semaphore that vanishes between our lookup and our create makes us look again;
// this many rounds is far more than any real interleaving needs.
constexpr int SEM_GET_ROUNDS = 8;

int sem_change(int sem_id, short delta, const char *failure)
{
    struct sembuf op = {};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    int rc = dv_os->semop(sem_id, &op, 1);
    // The trace takes its own semaphore through here; a failure of that one must
    // not trace again.
    if (rc != 0 && sem_id != api_dbg_sem_id && (dv_debug & DV_DBG_ERR)) {
        int saved = errno;
        dvdbg_print(failure, static_cast<uint64_t>(saved), 10, 1);
        errno = saved;
    }
    return rc;
}

} // namespace

int dvapi_sem_get(key_t db_semkey)
{
    for (int round = 0; round < SEM_GET_ROUNDS; round++) {
        int id = dv_os->semget(db_semkey, 1, SEM_MODE);
        if (id >= 0)
            return id;
        if (errno != ENOENT)
            return -1;
        // Exclusive create: only the creator sets the value, so a second process
        // cannot reset a semaphore that the first already holds.
        id = dv_os->semget(db_semkey, 1, IPC_CREAT | IPC_EXCL | SEM_MODE);
        if (id < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (dv_os->semctl(id, 0, SETVAL, 1) != 0) {
            dv_os->semctl(id, 0, IPC_RMID, 0);
            return -1;
        }
        return id;
    }
    return -1;
}

void dvapi_sem_del(int sem_id)
{
    dv_os->semctl(sem_id, 0, IPC_RMID, 0);
}

int dvapi_sem_wait(int sem_id)
{
    return sem_change(sem_id, -1, "libdvsdm: WARNING - semaphore wait operation failed. errno=");
}

int dvapi_sem_signal(int sem_id)
{
    return sem_change(sem_id, 1, "libdvsdm: WARNING - semaphore signal operation failed. errno=");
}
