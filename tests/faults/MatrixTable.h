// The fault matrix as Markdown: the grid tables, the scenarios, the false failures with their
// explanation, the tally, and the whole document scripts/fault-matrix.sh writes to
// docs/fault-matrix.md. Only shows what Matrix.h expects and judges.
#pragma once

#include <string>
#include <vector>

#include "Matrix.h"

namespace brenvo::faults {

// The grid results: per run (the chain, then each operation alone) a table for "once" and one for
// "always"; rows are faults, columns the stages present in `results`.
std::string GridTables(const std::vector<Result>& results);
std::string ScenarioTable(const std::vector<Result>& results);
// "N cells: F false successes, H hangs, C crashes, K false failures"
std::string Tally(const std::vector<Result>& results);
// The false failures, each with its explanation.
std::string FalseFailureList(const std::vector<Result>& results);

// What the document says about the run it shows.
struct MatrixFacts {
    std::size_t imageBytes = 0;
    unsigned imageAddress = 0;
    int chunks = 0;
    std::string dleNotes;  // which replies hold a DLE for split-at-dle to split at
};

// The whole of docs/fault-matrix.md.
std::string MatrixDocument(const MatrixFacts& facts, const std::vector<Result>& results);

}  // namespace brenvo::faults
