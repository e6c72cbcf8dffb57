// Writes the seed files of the core's image fuzz targets with the test
// fixtures: write_core_seeds <folder> makes <folder>/<target>/<n>.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/fw_fixtures.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path &dir, const std::vector<std::vector<uint8_t>> &seeds) {
    fs::create_directories(dir);
    int n = 0;
    for (const auto &s : seeds) {
        std::ofstream out(dir / std::to_string(n++), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(s.data()), std::streamsize(s.size()));
    }
}

// The carry-over target's input: two bytes of split point, the adapter's
// region, then the new image.
std::vector<uint8_t> carry(const std::vector<uint8_t> &hba, const std::vector<uint8_t> &img) {
    std::vector<uint8_t> in = {uint8_t(hba.size() >> 8), uint8_t(hba.size())};
    in.insert(in.end(), hba.begin(), hba.end());
    in.insert(in.end(), img.begin(), img.end());
    return in;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const fs::path root(argv[1]);
    using namespace fwfix;

    const std::vector<uint8_t> image(64, 0x5A);
    std::vector<std::vector<uint8_t>> packages = {pldm(kPldmId10, 0x80, "1.2.3", image),
                                                  pldm(kPldmId11, 0x40, "FW 17", image),
                                                  pldm(kPldmId10, 0xFFFF, "long version string here", image),
                                                  pldm(kPldmId11, 20, "", {})};
    // Each header format with its neighbours: the header size at either edge
    // of what is taken (just past the version string, just before the file's
    // end) and one beyond, the header cut short, an identifier one bit off,
    // a version string longer than what is traced or than the file.
    for (const auto *id : {&kPldmId10, &kPldmId11}) {
        const std::string version = "12.3.4";
        const uint16_t fixed = uint16_t(36 + version.size());
        packages.push_back(pldm(*id, fixed, version, image));
        packages.push_back(pldm(*id, uint16_t(fixed - 1), version, image));
        packages.push_back(pldm(*id, uint16_t(fixed + image.size() - 1), version, image));
        packages.push_back(pldm(*id, uint16_t(fixed + image.size()), version, image));
        const std::vector<uint8_t> whole = pldm(*id, fixed, version, {1});
        packages.emplace_back(whole.begin(), whole.begin() + 35);
        packages.emplace_back(whole.begin(), whole.begin() + 36);
        for (size_t at : {size_t(0), size_t(15)}) {
            std::vector<uint8_t> off = whole;
            off[at] ^= 0x01;
            packages.push_back(off);
        }
        packages.push_back(pldm(*id, 80, "a version of sixteen and more", image));
        std::vector<uint8_t> long_version = pldm(*id, 40, "abcd", {});
        long_version[35] = 0xFF;
        packages.push_back(long_version);
    }
    write(root / "fuzz_pldm_header", packages);

    std::vector<uint8_t> hba = brdcfg(4096, 0x11), img = brdcfg(4096, 0x22);
    hba[822] = 0x02;
    std::vector<uint8_t> long_span = brdcfg(4096, 0x22);
    put32(long_span, 12, 0x40000000);
    write(root / "fuzz_brdcfg_carry", {carry(hba, img), carry(brdcfg(3703), brdcfg(3704, 0, 926)),
                                       carry(hba, long_span)});

    const std::vector<uint8_t> fw = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t wrong = 0;
    write(root / "fuzz_sfp_fw_header", {sfp_file("SFP-64GFC-SW-CREDO", "ABCDEFGHIJKLM", fw), sfp_file("OTHER", "PN", fw),
                                        sfp_file("OTHER", "PN", fw, &wrong), sfp_file("OTHER", "PN", {})});
    return 0;
}
