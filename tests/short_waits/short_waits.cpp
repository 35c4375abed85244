// Linked into a second TALLIX binary that only the end-to-end tests run: the
// print system is given TALLIX_SHORT_PRINT_WAIT seconds instead of the usual
// fifteen, so that the tests of a print system that never answers do not
// wait the whole usual time. Nothing a user runs or installs holds it.
#include "print_spacing.h"

namespace {

const bool shortened = (tallix::setPrintSystemAnswerSeconds(TALLIX_SHORT_PRINT_WAIT), true);

}  // namespace
