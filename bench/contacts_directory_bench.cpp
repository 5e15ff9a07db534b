// The staff directory of 5,000 people: a fresh container, signed in (its account answered on
// loopback, no socket), shows the directory, whose request the loopback back end holds. The clock
// starts when the back end writes the whole directory and stops when the first frame that
// painted the list's rows is flushed. Then a search: the field takes a surname, the request for
// it is held past the field's 300 ms wait, and the clock runs from the search answer (the 250
// people of that surname) until the frame that painted the swapped list. Beside them, in the
// same run, the bare cost: a QListView over a QStringListModel in a window of the same size,
// whose own GET of the same answers is parsed into the names and set on the model, to the same
// frames. Each run's first sample is a warm-up; p50/p99 and the ratios are printed last
// (offscreen platform, the app's fonts and palette).

#include "directory_bench.h"
#include "features/contacts/staff_directory.h"
#include "foundation/clock/mirt_clock.h"

using namespace dirbench;

namespace {

void BM_DirectoryOf5000(benchmark::State& state) {
    dirAppRun(state, "directory: answer to first rows painted", "directory: search answer to swapped list",
              [](ProviderContainer& container, QWidget* page) {
                  return new StaffDirectory(container, {}, MirtClock::system(), page);
              });
}
BENCHMARK(BM_DirectoryOf5000)->UseManualTime()->Iterations(kDirSamples)->Unit(benchmark::kMillisecond);

void BM_BareListOf5000(benchmark::State& state) { dirBareRun(state); }
BENCHMARK(BM_BareListOf5000)->UseManualTime()->Iterations(kDirSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return dirBenchMain(argc, argv); }
