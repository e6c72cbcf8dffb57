// Writes the seed files of the template fuzz targets with the template writer:
// write_template_seeds <folder> makes <folder>/<target>/<n> for each target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/imgbuild_tmpl.h"

namespace {

namespace fs = std::filesystem;
using dvsim::Bytes;

// Creates the folder and its parents, then writes each seed to a file named by its index. Three
// seeds give the files 0, 1 and 2. Opening with trunc replaces a file left by an earlier run.
void write(const fs::path &dir, const std::vector<Bytes> &seeds) {
    fs::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream o(dir / std::to_string(i), std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
}

// Takes the prefix by value and appends the text's bytes after it. For example, {2, 0} and "ab"
// give the four bytes 2, 0, 'a', 'b'.
Bytes with_prefix(std::vector<uint8_t> prefix, const std::string &text) {
    prefix.insert(prefix.end(), text.begin(), text.end());
    return prefix;
}

} // namespace

int main(int argc, char **argv) {
    // Writes nothing and exits with 2 when the folder is missing or extra arguments are given.
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_template_seeds <folder>\n");
        return 2;
    }
    const fs::path root(argv[1]);
    // Selector bytes of the fuzz identity: 0 TRC 12, 1 15, 3 21, 5 25, 6 27.
    struct Kind {
        int trc;
        bool serdes;
        uint8_t region, port;
    };
    // Each kind yields two compile seeds (LF and CRLF), up to ten line seeds and one take seed.
    const Kind kinds[] = {{25, false, 0, 5}, {27, false, 1, 6}, {12, true, 2, 0}, {25, true, 3, 5},
                          {21, true, 4, 3},  {15, false, 0, 1}, {12, false, 0, 0}};
    std::vector<Bytes> lines, compile, takes;
    for (const Kind &k : kinds) {
        dvsim::FwAreaTable t;
        t.trc = k.trc;
        t.serdes = k.serdes;
        // The second argument is true only for serdes kinds whose trc is 12 or 15. In this table
        // only {12, true} meets that.
        t.head.signature = dvsim::fw_area_signature(k.trc, k.serdes && (k.trc == 12 || k.trc == 15));
        t.length = 0x40;
        dvsim::TemplateText text = dvsim::build_fw_area_template(t);
        compile.push_back(with_prefix({k.region, k.port}, text.text()));
        // Renders the same template a second time with CRLF line ends, so each kind has both
        // variants.
        text.crlf = true;
        compile.push_back(with_prefix({k.region, k.port}, text.text()));
        for (size_t i = 2; i < text.lines.size() && i < 12; ++i)
            lines.push_back(with_prefix({static_cast<uint8_t>(8 * (i % 5)), static_cast<uint8_t>(i % 8)},
                                        text.lines[i] + "\n"));
        const Bytes image = dvsim::build_fw_area_image(t, 0x1400);
        Bytes take{k.port};
        // The take is the port byte followed by the first 0x1220 image bytes for the serdes TRC 25
        // kind, and the first 0x40 bytes for every other kind.
        take.insert(take.end(), image.begin(), image.begin() + (k.serdes && k.trc == 25 ? 0x1220 : 0x40));
        takes.push_back(take);
    }
    lines.push_back(with_prefix({16, 3}, dvsim::template_char_row("Serial Number", 8, "ABCDEFGH") + "\n"));
    // Board configs: selector 0 and 1 the PEP compiles (a Tolva, 5), 2 the
    // converged one (a Varno, 4), 3 the FC board config of each chip type.
    std::vector<Bytes> boards, pep_takes;
    const std::string pep = dvsim::build_pep_board_config_template(dvsim::PepBoardConfig{}).text();
    boards.push_back(with_prefix({0, 5}, pep));
    boards.push_back(with_prefix({1, 5}, pep));
    dvsim::CnaBoardConfig cna;
    cna.length = 0x1820;
    boards.push_back(with_prefix({2, 4}, dvsim::build_cna_board_config_template(cna).text()));
    // Adds four FC board configs, each with selector byte 3 and the port byte paired with its trc.
    for (const auto &[trc, port] : {std::pair{21, 3}, std::pair{24, 4}, std::pair{25, 5}, std::pair{27, 6}}) {
        dvsim::FcBoardConfig fc;
        fc.trc = trc;
        fc.serdes_length = 0x20;
        boards.push_back(with_prefix({3, static_cast<uint8_t>(port)}, dvsim::build_fc_board_config_template(fc).text()));
    }
    const Bytes pep_image = dvsim::build_pep_board_config_image(dvsim::PepBoardConfig{}, 316);
    pep_takes.push_back(pep_image);
    // The second take keeps only the first 7 bytes, so the image must hold at least that many.
    pep_takes.push_back(Bytes(pep_image.begin(), pep_image.begin() + 7));
    write(root / "fuzz_board_config_compile", boards);
    write(root / "fuzz_pep_version_takes", pep_takes);
    write(root / "fuzz_template_lines", lines);
    write(root / "fuzz_template_compile", compile);
    write(root / "fuzz_version_takes", takes);
    return 0;
}
