// Reading an address table of 100,000 rows and 10 columns, from an .xlsx and from a CSV file,
// next to Python reading the same files in the same run: openpyxl in read-only mode and the csv
// module. Rounds are interleaved (ours, theirs, ours, theirs …) and each figure is
// min–median–max over the rounds. Targets: at least 3× openpyxl, at least as fast as csv.
// Our figure is the whole ReadAddressTable — file, character set, cells, the table and its
// columns — theirs only the read into lists of values.
#include "core/AddressTable.h"
#include "bench/support/Rounds.h"
#include "platform/CodePage.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string kPeer = std::string(ORVANE_SOURCE_DIR) + "/bench/tables/address_table_peer.py";

// Seconds that the peer reports for one read of path in the given mode.
double PeerSeconds(const std::string& mode, const std::string& path, long expectCells) {
    const std::string command = "/usr/bin/python3 '" + kPeer + "' " + mode + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    long cells = 0;
    if (!pipe || std::fscanf(pipe, "%lf %ld", &seconds, &cells) != 2) {
        std::fprintf(stderr, "the %s peer failed (needs /usr/bin/python3 with python3-openpyxl)\n", mode.c_str());
        std::exit(1);
    }
    ::pclose(pipe);
    if (cells != expectCells) std::fprintf(stderr, "%s read %ld cells, not %ld\n", mode.c_str(), cells, expectCells);
    return seconds;
}

double OurSeconds(const std::string& path, size_t expectRows) {
    const auto start = std::chrono::steady_clock::now();
    const TAddressTable table = ReadAddressTable(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (table.Rows.size() != expectRows || table.Columns.size() != 10)
        std::fprintf(stderr, "read %zu rows of %zu columns, not %zu of 10\n", table.Rows.size(), table.Columns.size(),
                     expectRows);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    CodePage::Set("UTF-8");
    QTemporaryDir dir;
    const std::string xlsx = dir.path().toStdString() + "/list.xlsx";
    const std::string csv = dir.path().toStdString() + "/list.csv";
    const std::string make = "/usr/bin/python3 '" + kPeer + "' make " + std::to_string(rows) + " '" + xlsx + "' '" + csv + "'";
    if (std::system(make.c_str()) != 0) {
        std::puts("could not write the files (needs /usr/bin/python3 with python3-openpyxl)");
        return 1;
    }
    const long cells = (static_cast<long>(rows) + 1) * 10;
    const auto expectRows = static_cast<size_t>(rows);

    std::printf("-- .xlsx, %d rows × 10 columns\n", rows);
    const TRounds x = RunRounds({{"ReadAddressTable", [&] { return OurSeconds(xlsx, expectRows); }},
                                 {"openpyxl (read-only)", [&] { return PeerSeconds("openpyxl", xlsx, cells); }}},
                                rounds);
    PrintRounds(x, rows, "rows/s", 1);
    std::printf("  target: ReadAddressTable ≥ 3× openpyxl\n");

    std::printf("-- CSV (UTF-8), %d rows × 10 columns\n", rows);
    const TRounds c = RunRounds({{"ReadAddressTable", [&] { return OurSeconds(csv, expectRows); }},
                                 {"Python csv", [&] { return PeerSeconds("csv", csv, cells); }}},
                                rounds);
    PrintRounds(c, rows, "rows/s", 1);
    std::printf("  target: ReadAddressTable ≥ 1× Python csv\n");
    return 0;
}
