/*
 * Gives the fixture its process-wide state and behaviour. Strong definitions of the discovery
 * calls record each call in fake_discovery.calls and call_log, then turn the test's FakePort lists
 * into port and phy records through the library's allocators. SpyTable copies an OS-call table and
 * wraps chosen entries so they log their name and argument before forwarding. It installs the copy
 * and puts the previous table back when destroyed. CoreSim gives each test a fresh simulator and a
 * counting node handler; TearDown resets the core's globals and fails the test if faults added to
 * the simulator were not used up.
 */
#include "dv_core_fixture.h"

#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

FakeDiscovery fake_discovery;
std::vector<std::string> call_log;

namespace {

// Each port adds one private record with its phy info and bumps *start_inst. An allocation failure
// stops the loop, so ports added before it stay and later ones are neither added nor counted.
void add_ports(const std::vector<FakePort> &ports, uint32_t *start_inst)
{
    for (const FakePort &p : ports) {
        dvapi_priv_database *rec = nullptr;
        if (dvapi_alloc_api_priv_data_mem(&rec) != 0)
            return;
        std::snprintf(rec->phys_path, sizeof rec->phys_path, "%s", p.path.c_str());
        rec->features = p.features;
        rec->host_no = p.host_no;
        rec->interface_type = p.interface_type;
        EXT_CHIP chip = {};
        chip.PciBusNumber = p.bus;
        chip.PciDevFunc = p.devfn;
        dvapi_phy_info *phy = nullptr;
        if (dvapi_alloc_api_phy_info_mem(&phy, &chip) != 0)
            return;
        phy->pci_bus = p.bus;
        phy->pci_dev_func = p.devfn;
        std::snprintf(phy->serial_num, sizeof phy->serial_num, "%s", p.serial.c_str());
        std::snprintf(phy->model, sizeof phy->model, "dvfcdrv");
        rec->phy_info = phy;
        (*start_inst)++;
    }
}

// The first matching name wins. For example, results {("dvfcdrv", 2)} makes a "dvfcdrv" call
// return 2 and any other name return dflt.
uint32_t result_for(const std::string &name, uint32_t dflt)
{
    for (const auto &[n, r] : fake_discovery.results)
        if (n == name)
            return r;
    return dflt;
}

} // namespace

// Strong definitions: they stand in for the weak discovery stand-ins of the library.
uint32_t dvapi_find_all_instances_n(const char *driver_name, uint32_t *start_inst)
{
    fake_discovery.calls.push_back(std::string("n:") + driver_name);
    call_log.push_back(std::string("discovery:n:") + driver_name);
    add_ports(fake_discovery.ioctl_ports, start_inst);
    // The default is 0 when the test gave ioctl ports and 1 when it gave none, unless results
    // names this driver.
    return result_for(driver_name, fake_discovery.ioctl_ports.empty() ? 1 : 0);
}

uint32_t dvapi_find_all_instances_o(const char *driver_name, uint32_t *)
{
    fake_discovery.calls.push_back(std::string("o:") + driver_name);
    call_log.push_back(std::string("discovery:o:") + driver_name);
    // The old form adds no ports, and its result is 1 unless results names the driver.
    return result_for(driver_name, 1);
}

int dvsysfs_init()
{
    fake_discovery.calls.push_back("sysfs_init");
    return 0;
}

int dvsysfs_supported_driver_exist(uint32_t *start_inst)
{
    fake_discovery.calls.push_back("sysfs");
    call_log.push_back("discovery:sysfs");
    add_ports(fake_discovery.sysfs_ports, start_inst);
    return 0;
}

// ---- spy

namespace {

// The wrappers below are captureless lambdas and reach the wrapped table only through this
// pointer. A second SpyTable would therefore redirect the first one's forwarding too.
const dv_os_calls *spy_inner;

void log(const std::string &what) { call_log.push_back(what); }

} // namespace

SpyTable::SpyTable(const dv_os_calls &inner)
{
    spy_inner = &inner;
    // Copying first keeps every entry not wrapped below pointing at the inner table's own call.
    table_ = inner;
    table_.geteuid = [] { log("geteuid"); return spy_inner->geteuid(); };
    table_.uname = [](struct utsname *u) { log("uname"); return spy_inner->uname(u); };
    table_.popen = [](const char *c, const char *m) { log(std::string("popen:") + c); return spy_inner->popen(c, m); };
    table_.system = [](const char *c) { log(std::string("system:") + c); return spy_inner->system(c); };
    table_.stat = [](const char *p, struct stat *s) { log(std::string("stat:") + p); return spy_inner->stat(p, s); };
    table_.semget = [](key_t k, int n, int f) { log("semget:" + std::to_string(k)); return spy_inner->semget(k, n, f); };
    table_.open = [](const char *p, int f, mode_t m) { log(std::string("open:") + p); return spy_inner->open(p, f, m); };
    table_.mmap = [](void *a, size_t l, int p, int f, int fd, off_t o) { log("mmap"); return spy_inner->mmap(a, l, p, f, fd, o); };
    table_.mknod = [](const char *p, mode_t m, dev_t d) { log(std::string("mknod:") + p); return spy_inner->mknod(p, m, d); };
    table_.unlink = [](const char *p) { log(std::string("unlink:") + p); return spy_inner->unlink(p); };
    // The copy is installed only once all wrappers are set; the destructor reinstalls prev_.
    prev_ = dv_os_install(&table_);
}

SpyTable::~SpyTable()
{
    dv_os_install(prev_);
}

// ---- fixture

struct CoreSim::Counter : dvsim::NodeHandler {
    int opens = 0, closes = 0;
    int open(dvsim::OpenFile &) override { opens++; return 0; }
    void close(dvsim::OpenFile &) override { closes++; }
};

void reset_core_state()
{
    // The library is unloaded only while a database is loaded. The event thread is stopped and the
    // shared file closed before the record lists are freed.
    if (api_priv_database)
        dvapi_unload_lib();
    dvapi_stop_event_thread();
    if (api_shm_fildes >= 0)
        dvapi_close_database(api_shm_fildes);
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
    // These assignments give the next test's load the same starting values whatever this test left
    // behind.
    api_use_database = 1;
    api_library_instance = 0xff;
    api_load_failed_instance = -1;
    OS_Type = 0;
    is_zioctlmod_loaded = 0;
    is_udevadm = 1;
    dv_debug = 0;
    api_thread_sem_id = api_dbupdate_sem_id = api_flash_sem_id = api_dbg_sem_id = -1;
    apidevfd = gnl_fd = gnl_scsi_fc_fd = -1;
    dvapi_ev_terminate = 0;
}

void CoreSim::SetUp()
{
    // fake_discovery and call_log are globals shared by every test, so each test starts them
    // empty.
    fake_discovery = {};
    call_log.clear();
    sim = std::make_unique<dvsim::Sim>();
    counter = std::make_shared<Counter>();
}

void CoreSim::TearDown()
{
    // The reset runs while the simulator still exists, so calls made by the unload reach it rather
    // than a destroyed object.
    reset_core_state();
    EXPECT_EQ(sim->faults().unused(), std::vector<std::string>{}) << "faults added and not used up";
    sim.reset();
}

void CoreSim::add_port_node(const std::string &path)
{
    sim->add_node(path, counter);
}

int CoreSim::node_opens() const { return counter->opens; }
int CoreSim::node_closes() const { return counter->closes; }

bool CoreSim::sem_exists(key_t key) const
{
    // No IPC_CREAT flag is passed, so this only reports an existing set and never makes one.
    return ::semget(key, 1, 0) >= 0;
}

bool CoreSim::file_exists(const std::string &path) const
{
    struct stat st;
    // lstat is used on the mapped path, so a symlink counts as existing even when its target does
    // not.
    return ::lstat(mapped(path).c_str(), &st) == 0;
}

std::string CoreSim::read_file(const std::string &path) const
{
    std::ifstream in(mapped(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
