// The state file: a small line-based text format, versioned by its first
// line. See README.md beside this file for the format.
#include "sim/state.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kedo2::sim {
namespace {

// parse_state compares the first line with this text exactly, and format_state writes it, so
// changing it makes existing state files unreadable.
constexpr std::string_view header = "kedo2-sim-state 1";
// Kept apart from the full header so that parse_state can tell a state file of another version
// from a file of some other kind.
constexpr std::string_view header_word = "kedo2-sim-state";
// Past any time a state file will be read at (about the year 5000).
constexpr long max_time_ms = 100'000'000'000'000;

const char hex_digits[] = "0123456789abcdef";

// A run of spaces and tabs counts as one separator, and blanks at either end give no words, so "
// active   0 " yields "active" and "0". The words are views into the line, so the text behind it
// must outlive them. A carriage return is no separator: it stays on the last word, which then
// fails to match.
std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// parse_transmitter spells the same words out by hand, so a new Keying needs an entry in both
// places. Without a case here it would be written as "unkeyed".
const char* keying_word(Keying keying)
{
    switch (keying) {
    case Keying::tx_a:
        return "tx-a";
    case Keying::tx_b:
        return "tx-b";
    case Keying::flash:
        return "flash";
    case Keying::none:
        break;
    }
    return "unkeyed";
}

// Writes the eleven words that parse_levels expects: the label is word 0 and the values are words
// 2, 4, 6, 8 and 10. Nothing is range-checked here, so a level above level_max would be written
// and then refused on reading.
std::string format_levels(const char* label, const Levels& levels)
{
    std::string text = label;
    text += " rx " + std::to_string(levels.rx_voice);
    text += " txa " + std::to_string(levels.tx_a);
    text += " txb " + std::to_string(levels.tx_b);
    text += levels.echo ? " echo on" : " echo off";
    text += levels.cos ? " cos keyed" : " cos unkeyed";
    text += '\n';
    return text;
}

// Reads the lines of a state text one by one, skipping blank lines and
// comments, and words its complaints with the line number.
class Lines {
public:
    // Holds just a view, and next() hands out views into the same text, so the text must outlive
    // this object and its lines.
    explicit Lines(std::string_view text) : text_(text) {}

    // The next significant line, or nullopt at the end of the text.
    std::optional<std::string_view> next()
    {
        while (at_ < text_.size()) {
            // parse_state has made sure that the text ends in a newline.
            const std::size_t end = text_.find('\n', at_);
            // Counted before the skip below, so blank and comment lines are included and where()
            // gives the line number an editor shows. At the end of the text the number stays at
            // the last line, which is what a complaint about a missing line then names.
            ++number_;
            const std::string_view line = text_.substr(at_, end - at_);
            // The final newline puts at_ at the size of the text, which ends the loop. Without
            // that newline find() would give npos, npos + 1 would wrap to 0, and reading would
            // start again from the top.
            at_ = end + 1;
            // A comment needs its '#' in the first column. A line holding nothing but spaces is
            // not skipped here; it reaches the caller and splits into no words.
            if (line.empty() || line[0] == '#')
                continue;
            return line;
        }
        return std::nullopt;
    }

    std::string where() const { return "line " + std::to_string(number_) + ": "; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int number_ = 0;
};

// Returns false whatever happens, so the bool parsers can complain and return in one statement.
// parse_state returns an optional, so it ignores the result and returns nullopt itself.
bool fail(std::string* error, std::string text)
{
    if (error != nullptr)
        *error = std::move(text);
    return false;
}

bool parse_levels(std::string_view line, std::string_view label, Levels* levels,
                  const Lines& lines, std::string* error)
{
    const std::vector<std::string_view> words = split_words(line);
    const std::string expected = "expected \"" + std::string(label) +
                                 " rx N txa N txb N echo on|off cos keyed|unkeyed\"";
    // The count is tested first, which keeps all the indexes used here and below in range.
    if (words.size() != 11 || words[0] != label || words[1] != "rx" || words[3] != "txa" ||
        words[5] != "txb" || words[7] != "echo" || words[9] != "cos")
        return fail(error, lines.where() + expected);

    // In the order of the words rx, txa and txb: i = 0, 1, 2 reads words 2, 4 and 6. Levels are
    // stored as they are read, so a failure further on leaves *levels partly filled; parse_state
    // then drops the whole device.
    int* const targets[] = {&levels->rx_voice, &levels->tx_a, &levels->tx_b};
    for (int i = 0; i < 3; ++i) {
        const std::string_view word = words[static_cast<std::size_t>(2 + 2 * i)];
        const std::optional<long> value = parse_number(word, level_max);
        if (!value)
            return fail(error, lines.where() + "level '" + std::string(word) +
                                   "' is not a number from 0 to 999");
        *targets[i] = static_cast<int>(*value);
    }
    if (words[8] != "on" && words[8] != "off")
        return fail(error, lines.where() + "echo must be on or off");
    if (words[10] != "keyed" && words[10] != "unkeyed")
        return fail(error, lines.where() + "cos must be keyed or unkeyed");
    levels->echo = words[8] == "on";
    levels->cos = words[10] == "keyed";
    return true;
}

bool parse_transmitter(std::string_view line, Transmitter* transmitter, const Lines& lines,
                       std::string* error)
{
    const std::vector<std::string_view> words = split_words(line);
    if (words.size() == 2 && words[0] == "transmitter" && words[1] == "unkeyed") {
        *transmitter = Transmitter{};
        return true;
    }
    // With three words the end time is taken as 0, meaning that the keying has no end of its own.
    // An unknown keying word leaves Keying::none, which the test below refuses, so "transmitter
    // unkeyed 12" is an error too.
    if ((words.size() == 3 || words.size() == 4) && words[0] == "transmitter") {
        Keying keying = Keying::none;
        if (words[1] == "tx-a")
            keying = Keying::tx_a;
        else if (words[1] == "tx-b")
            keying = Keying::tx_b;
        else if (words[1] == "flash")
            keying = Keying::flash;
        // The bound keeps the number within a 32-bit pid_t, to which transmitter_keyed casts it
        // before calling kill().
        const std::optional<long> pid = parse_number(words[2], 0x7fffffff);
        const std::optional<long> ends =
            words.size() == 4 ? parse_number(words[3], max_time_ms) : std::optional<long>(0);
        if (keying != Keying::none && pid && *pid > 0 && ends) {
            *transmitter = Transmitter{keying, *pid, *ends};
            return true;
        }
    }
    return fail(error, lines.where() + "expected \"transmitter unkeyed\" or "
                                       "\"transmitter tx-a|tx-b|flash PID [END-MS]\"");
}

// Does not use split_words, because a name may hold blanks that must be kept as they are. One
// space follows the word "device", and nothing may follow the closing quote.
bool parse_device_line(std::string_view line, std::string* name, const Lines& lines,
                       std::string* error)
{
    constexpr std::string_view word = "device ";
    if (line.substr(0, word.size()) != word)
        return fail(error, lines.where() + "expected a device line: device \"NAME\"");
    const std::string_view quoted = line.substr(word.size());
    // The size test refuses a lone quote, which is both front and back and would otherwise pass as
    // an empty name. A line ending in \" passes here, but its inner text then ends in a bare
    // backslash, which unescape_name refuses.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return fail(error, lines.where() + "the device name must stand in double quotes");
    const std::optional<std::string> unescaped =
        unescape_name(quoted.substr(1, quoted.size() - 2));
    if (!unescaped)
        return fail(error, lines.where() + "bad escape in the device name");
    *name = *unescaped;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The one table behind fault_name, parse_fault and fault_names. Its order is the order in which
// fault_names lists the names, so it must follow the enum.
constexpr std::pair<Fault, const char*> named_faults[] = {
    {Fault::none, "none"},
    {Fault::not_running, "not-running"},
    {Fault::console_refused, "console-refused"},
    {Fault::driver_not_loaded, "driver-not-loaded"},
    {Fault::no_interfaces, "no-interfaces"},
};

}  // namespace

const char* fault_name(Fault fault)
{
    for (const auto& [known, name] : named_faults) {
        if (known == fault)
            return name;
    }
    // A fault missing from the table also ends here. format_state would then write "fault none"
    // for it, and the fault would be lost on the next load.
    return "none";
}

std::optional<Fault> parse_fault(std::string_view name)
{
    for (const auto& [fault, known] : named_faults) {
        if (name == known)
            return fault;
    }
    return std::nullopt;
}

std::string fault_names(std::string_view separator, std::string_view last_separator)
{
    std::string names;
    constexpr std::size_t count = std::size(named_faults);
    for (std::size_t i = 0; i < count; ++i) {
        // With five names, i = 4 is the last and takes last_separator: ", " and " or " give "none,
        // not-running, console-refused, driver-not-loaded or no-interfaces".
        if (i > 0)
            names += i + 1 == count ? last_separator : separator;
        names += named_faults[i].second;
    }
    return names;
}

std::optional<long> parse_number(std::string_view word, long max)
{
    if (word.empty())
        return std::nullopt;
    long value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most max before the next multiplication. With
        // max 999, "1000" goes 1, 10, 100, 1000 and is refused at the last step, while "007" gives
        // 7.
        if (value > max)
            return std::nullopt;
    }
    return value;
}

State default_state()
{
    State state;
    state.devices = {
        Device{"usb0", Levels{}, Levels{}},
        Device{"usb1", Levels{}, Levels{}},
        Device{"usb_spare", Levels{}, Levels{}},
    };
    state.active = 0;
    return state;
}

// Not the tests' escape codec (tests/support/escape.h), on purpose. A state
// file puts its names in double quotes, so a quote is escaped here; a
// device name cannot hold a NUL, while the fake PBX's scripts must be able
// to send one; and a bad escape here is a corrupt file to report, where a
// script's stands for itself.
std::string escape_name(std::string_view name)
{
    std::string text;
    for (const char c : name) {
        // Plain char may be signed, and a byte from 0x80 up would then be negative and give a
        // wrong index into hex_digits. Byte 0xe9 gives the digits 14 and 9, so "\xe9".
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                text += "\\x";
                text += hex_digits[byte >> 4];
                text += hex_digits[byte & 0xf];
            } else {
                text += c;
            }
        }
    }
    return text;
}

std::optional<std::string> unescape_name(std::string_view escaped)
{
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        // A bare quote inside the name means that the quoting is broken. Other raw bytes, those
        // above 0x7f included, are taken as they stand, although escape_name would have written
        // them as \xHH.
        if (c == '"' || c == '\0' || c == '\n')
            return std::nullopt;
        if (c != '\\') {
            name += c;
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has nothing
        // to escape.
        if (++i == escaped.size())
            return std::nullopt;
        switch (escaped[i]) {
        case '\\':
            name += '\\';
            break;
        case '"':
            name += '"';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        case 't':
            name += '\t';
            break;
        case 'x': {
            // Exactly two hex digits, so "\x41B" is "AB" and not one byte.
            if (i + 2 >= escaped.size())
                return std::nullopt;
            const int high = hex_value(escaped[i + 1]);
            const int low = hex_value(escaped[i + 2]);
            // "\x00" is refused like a raw NUL, so neither spelling can put one into a name.
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return std::nullopt;
            name += static_cast<char>(high * 16 + low);
            // Moves to the second digit; the loop's own ++i then steps past it.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return name;
}

// The order of the lines is fixed, since parse_state reads them by position: header, optional
// fault, active, transmitter, then three lines for each device.
std::string format_state(const State& state)
{
    std::string text(header);
    text += '\n';
    if (state.fault != Fault::none)
        text += std::string("fault ") + fault_name(state.fault) + '\n';
    text += "active " + std::to_string(state.active) + '\n';
    text += "transmitter ";
    text += keying_word(state.transmitter.keying);
    // The process and end time are written just for a keyed transmitter, as "transmitter unkeyed"
    // takes no further words. An end time of 0 is left out, and parse_transmitter reads its
    // absence as 0.
    if (state.transmitter.keying != Keying::none) {
        text += ' ' + std::to_string(state.transmitter.pid);
        if (state.transmitter.ends_ms != 0)
            text += ' ' + std::to_string(state.transmitter.ends_ms);
    }
    text += '\n';
    for (const Device& device : state.devices) {
        text += "device \"" + escape_name(device.name) + "\"\n";
        text += format_levels("current", device.current);
        text += format_levels("saved", device.saved);
    }
    return text;
}

std::optional<State> parse_state(std::string_view text, std::string* error)
{
    if (text.empty()) {
        fail(error, "empty file");
        return std::nullopt;
    }
    if (text.back() != '\n') {
        const auto complete = std::count(text.begin(), text.end(), '\n');
        fail(error, "line " + std::to_string(complete + 1) +
                        ": no newline at its end (truncated file?)");
        return std::nullopt;
    }
    Lines lines(text);
    State state;

    std::optional<std::string_view> line = lines.next();
    const std::string_view first_line = line.value_or("");
    const std::vector<std::string_view> first = split_words(first_line);
    // "kedo2-sim-state 2" is reported as an unsupported version, while "kedo2-sim-state x" falls
    // through to the test below and is reported as no state file at all.
    if (first.size() == 2 && first[0] == header_word && first_line != header &&
        parse_number(first[1], 1000000)) {
        fail(error, lines.where() + "unsupported version " + std::string(first[1]));
        return std::nullopt;
    }
    if (first_line != header) {
        fail(error, lines.where() + "not a kedo2-sim state (expected \"" + std::string(header) +
                        "\")");
        return std::nullopt;
    }

    line = lines.next();
    // An optional fault line comes before the active device.
    const std::vector<std::string_view> words =
        line ? split_words(*line) : std::vector<std::string_view>{};
    if (!words.empty() && words[0] == "fault") {
        const std::optional<Fault> fault =
            words.size() == 2 ? parse_fault(words[1]) : std::optional<Fault>();
        if (!fault) {
            fail(error, lines.where() + "expected \"fault " + fault_names("|", "|") + "\"");
            return std::nullopt;
        }
        state.fault = *fault;
        // Advances just when a fault line was taken; otherwise the line already read is tried as
        // the active line.
        line = lines.next();
    }
    const std::vector<std::string_view> active =
        line ? split_words(*line) : std::vector<std::string_view>{};
    std::optional<long> active_index;
    if (active.size() == 2 && active[0] == "active")
        active_index = parse_number(active[1], 1000000);
    if (!active_index) {
        fail(error, lines.where() + "expected \"active N\"");
        return std::nullopt;
    }
    // The range cannot be checked yet, as the devices come later in the text; that happens after
    // the loop.
    state.active = static_cast<std::size_t>(*active_index);

    line = lines.next();
    if (!line) {
        fail(error, lines.where() + "expected a transmitter line");
        return std::nullopt;
    }
    if (!parse_transmitter(*line, &state.transmitter, lines, error))
        return std::nullopt;

    // Ends at the end of the text. Any other line found here must open a device, so unknown
    // trailing lines are refused.
    while ((line = lines.next())) {
        Device device;
        if (!parse_device_line(*line, &device.name, lines, error))
            return std::nullopt;
        // The order is part of the format: "current" first, then "saved", as format_state writes
        // them. The pointers lead into the local device, which is moved into the state after both
        // are filled.
        for (const auto& [label, levels] :
             {std::pair{"current", &device.current}, std::pair{"saved", &device.saved}}) {
            line = lines.next();
            if (!line) {
                fail(error, lines.where() + "device without its " + label + " values");
                return std::nullopt;
            }
            if (!parse_levels(*line, label, levels, lines, error))
                return std::nullopt;
        }
        state.devices.push_back(std::move(device));
    }
    // Three devices allow 0 to 2. With no devices the limit is 1, so that the index 0 of an empty
    // state still passes.
    const std::size_t limit = state.devices.empty() ? 1 : state.devices.size();
    if (state.active >= limit) {
        fail(error, "active device number " + std::to_string(state.active) +
                        " is out of range: there are " + std::to_string(state.devices.size()) +
                        " devices");
        return std::nullopt;
    }
    return state;
}

bool write_state_file(const std::string& path, const State& state)
{
    const std::string text = format_state(state);
    // One fixed name: writers take turns under the lock, and a writer
    // killed half-way leaves this file for the next one to truncate and
    // rename, instead of a new stray file each time.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1)
        return false;

    bool written = true;
    std::size_t done = 0;
    // write() may take just part of the text, so done moves on by what was accepted and the rest
    // is sent again. A result of 0 counts as failure, since repeating it might never end.
    while (written && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Durable before it replaces the old state: a crash leaves one of the two.
    written = written && fsync(fd) == 0;
    // close() stands first so that it runs even after a failed write; the other way round, &&
    // would skip it and leak the descriptor. Its own failure also keeps the new file from
    // replacing the old.
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) == -1) {
        // unlink() may change errno, which the caller is to read for the reason of the failure.
        const int saved_errno = errno;
        unlink(temporary.c_str());
        errno = saved_errno;
        return false;
    }
    return true;
}

std::optional<State> load_state_file(const std::string& path, LoadFailure* failure,
                                     std::string* error)
{
    if (failure != nullptr)
        *failure = LoadFailure::none;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // No file there, nor a folder to hold one.
    if (fd == -1 && (errno == ENOENT || errno == ENOTDIR))
        return default_state();

    std::string text;
    // Carries a failed open or a failed read to the one exit below, copied before close() can
    // change errno.
    int read_errno = 0;
    if (fd == -1) {
        read_errno = errno;
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == -1 && errno == EINTR)
                continue;
            if (n == -1)
                read_errno = errno;
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    }
    if (read_errno != 0) {
        if (failure != nullptr)
            *failure = LoadFailure::unreadable;
        fail(error, std::strerror(read_errno));
        return std::nullopt;
    }

    // An existing but empty file does not count as missing: parse_state refuses it, and it is
    // reported as corrupt rather than replaced by the default state.
    std::optional<State> state = parse_state(text, error);
    if (!state && failure != nullptr)
        *failure = LoadFailure::corrupt;
    return state;
}

std::optional<State> read_state_file(const std::string& path, std::string* error)
{
    return load_state_file(path, nullptr, error);
}

StateLock::StateLock(const std::string& state_path)
{
    // The lock needs a file of its own because write_state_file renames a new file over the state
    // file. A lock taken on the state file would stay with the replaced one, and the next process
    // would lock the new one without waiting.
    const std::string lock_path = state_path + ".lock";
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ == -1)
        return;
    int locked;
    // Waits until the current holder lets go; a signal that interrupts the wait starts it again.
    do {
        locked = flock(fd_, LOCK_EX);
    } while (locked == -1 && errno == EINTR);
    if (locked == -1) {
        const int saved_errno = errno;
        close(fd_);
        // Makes held() report the failure and keeps the destructor from closing the descriptor a
        // second time.
        fd_ = -1;
        errno = saved_errno;
    }
}

StateLock::~StateLock()
{
    // Closing the descriptor releases the lock.
    if (fd_ != -1)
        close(fd_);
}

long wall_clock_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Fractions of a millisecond are cut off: 12 s and 345,678,901 ns give 12345.
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

bool transmitter_keyed(const Transmitter& transmitter)
{
    // The pid test matters because kill() takes 0 and negative numbers as groups of processes, and
    // could succeed without any such simulator running.
    if (transmitter.keying == Keying::none || transmitter.pid <= 0)
        return false;
    // The end itself no longer counts as keyed. With ends_ms 0 the clock is not consulted, and the
    // process alone decides.
    if (transmitter.ends_ms != 0 && wall_clock_ms() >= transmitter.ends_ms)
        return false;
    // Signal 0 delivers nothing and just checks that the process exists. EPERM means that it
    // exists but belongs to another user, so it still counts as running.
    return kill(static_cast<pid_t>(transmitter.pid), 0) == 0 || errno == EPERM;
}

}  // namespace kedo2::sim
