// The progress line of the working screen (row 21): how far a run that goes
// on for more than a second has come. A short run never shows it, so the
// working screen stays as it was for the runs that are over at once. Not for
// use outside actions/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tallix {

// Below the names of the file at work (rows 15 and 16, a long one wrapping
// further) and the messages of a failure (rows 17 and 18).
constexpr int progressRow = 21;

// Forgets the line and its figures (program start).
void resetProgress();
// A run over `files` marked files begins; its working screen is composed.
void startProgress(std::size_t files);
// The run goes on to its next marked file, whose names end above `freeRow`:
// the line is written into mainScreen for the run's own refresh, unless the
// names reach its row.
void progressNextFile(int freeRow);
// A copy from `source` has covered `count` more of its bytes.
void progressCopied(FileHandle source, long count);
// The copy's verification has covered `count` more (it covers the length
// twice: written out, then read back).
void progressVerified(long count);
// The run's files go on to their devices after its last file: `left` bytes
// are not there yet; `count` more have reached them.
// `waitBegan`: when the wait began (elapsedMilliseconds), for the time
// waited, said while no rate is measured.
void progressWritingOut(std::int64_t left, std::int64_t waitBegan = -1);
void progressWrittenOut(std::int64_t count);
// The run's own data are on their devices, which are still busy with writes
// queued before them: the run has waited `waited` ms for them.
void progressOthersAhead(std::int64_t waited);
// PRINT begins the next page of the file.
void progressNextPage();
// The printer has been waited for `waited` ms after the key that stopped the
// pages: from a second on, the line says so.
void progressPrinterWait(std::int64_t waited);
// Takes the line off mainScreen before a question or a message is written
// there; the second before it shows counts again from the next piece of work.
void clearProgress();

// The texts of the line, columns 0 to 18 and from column 19 on.
std::string fileCountText(std::size_t number, std::size_t total);
// At most 61 cells: the bar, the percentage, the bytes done of `size`, and
// with a rate the rate and the time left.
std::string copyProgressText(std::int64_t done, std::int64_t size, std::optional<double> bytesPerSecond);
// While a copy is read back: its own bar, percentage and bytes, and
// `verifying` where the rate stands.
std::string verifyProgressText(std::int64_t done, std::int64_t size);
// While the run waits for its devices: `writing to the device`, the bytes
// left, and with a rate the rate and the time left.
std::string writeOutProgressText(std::int64_t left, std::optional<double> bytesPerSecond);
// While the devices finish others' writes before the run's: that, and the time waited.
std::string othersAheadText(std::int64_t waited);
// While PRINT runs: the page of the file it is on.
std::string pageProgressText(int page);

}  // namespace tallix
