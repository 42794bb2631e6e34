// The one error type of a run: a failure that ends the job with exit status 1.
// Only RunJob catches it; it writes what() as one line on standard error
// (nothing at all for the silent failure) and returns 1.
#pragma once

#include <stdexcept>
#include <string>

class JobError : public std::runtime_error {
public:
    // message: the whole line as the user sees it (empty for the silent failure);
    // file, line: where the fault was found, line 0 when there is none.
    explicit JobError(const std::string& message, std::string file = {}, long line = 0)
        : std::runtime_error(message), file_(std::move(file)), line_(line) {}

    const std::string& file() const { return file_; }
    long line() const { return line_; }

    // "Cannot open NAME", the message of every file that cannot be opened.
    static JobError CannotOpen(const std::string& name) {
        return JobError("Cannot open " + name, name);
    }
    // "Cannot write NAME", for a failed write or close of an output file.
    static JobError CannotWrite(const std::string& name) {
        return JobError("Cannot write " + name, name);
    }
    // "FILE:LINE: EXPECTED, found FOUND", a refusal of input we cannot use.
    // found is shown as given: QuoteFound() of the input's text, or a plain
    // description such as "end of file".
    static JobError Refusal(const std::string& file, long line, const std::string& expected,
                            const std::string& found);

private:
    std::string file_;
    long line_;
};

// The refusal of a file that holds no elevation data at all, rather than
// elevation data that is wrong: text without a mesh header (a README, a PDF),
// XML whose root is no DEM Dataset or a Dataset without a DEM (a building
// GML), a zip without an XML file. The planner passes over such a file among
// others.
class NotElevationFile : public JobError {
public:
    explicit NotElevationFile(const JobError& refusal) : JobError(refusal) {}
};

// Shows the bytes of an input line in a message: quoted, control bytes and
// non-ASCII bytes as \xNN, cut after a few dozen characters.
std::string QuoteFound(const std::string& text);
