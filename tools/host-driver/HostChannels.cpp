/*
 * Starts the driver's helper programs on pipes and speaks their protocols. Child spawns a program
 * with its standard input and output on pipes and buffers what it writes. It turns a stall, an
 * early end or a refused write into a HostError that names how the child ended. readVocabulary
 * parses the vocabulary helper's whole dump once the helper has ended; EngineClient exchanges
 * binary little-endian requests and replies with the engine helper after its handshake, and
 * RankerClient exchanges JSON lines with the ranker while TranscriptFile keeps a copy of each.
 * EngineClient and RankerClient each own their Child, whose destructor kills a process not yet
 * waited for.
 */
#include "HostChannels.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

#include "platform/Environment.h"
#include "platform/Text.h"

// The process's own environment, copied into each child's with the given variables replaced.
extern char** environ;

namespace jorvalen::host {

namespace {

// A helper that says nothing for this long has stalled; the slowest step is the first
// evaluation of a long prompt. kReadLimitVariable sets another limit.
constexpr int kReadTimeoutMilliseconds = 60'000;
// Each fill asks read for up to this many bytes past what is already buffered.
constexpr std::size_t kReadChunk = 64 * 1024;
// A child that closed its input is ending as a rule: this long is given to it to end, so the
// failure can say how it did.
constexpr auto kEndingWait = std::chrono::seconds(5);
// How often stoppedReading checks whether the child has ended during its wait.
constexpr auto kEndingPoll = std::chrono::milliseconds(10);

// "60 s", or "250 ms" for a limit that is no whole number of seconds.
std::string spokenLimit(int milliseconds) {
    // For example 60000 gives "60 s", 250 gives "250 ms" and 1500 gives "1500 ms".
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Least significant byte first, whatever the host's byte order: 258 goes out as 02 01 00 00.
void appendInt32(std::string& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The float's bit pattern goes through the same little-endian path: 1.0F is 0x3F800000, written 00
// 00 80 3F.
void appendFloat(std::string& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    appendInt32(out, static_cast<int32_t>(bits));
}

int32_t decodeInt32(const unsigned char* bytes) {
    uint32_t value = 0;
    // Walking from the last byte back rebuilds the little-endian value: 02 01 00 00 gives 258.
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<int32_t>(value);
}

double decodeDouble(const unsigned char* bytes) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t readInt32(Child& child) {
    unsigned char bytes[4];
    child.readExactly(bytes, sizeof bytes);
    return decodeInt32(bytes);
}

double readDouble(Child& child) {
    unsigned char bytes[8];
    child.readExactly(bytes, sizeof bytes);
    return decodeDouble(bytes);
}

// Reads the dump's fields in order from one byte string.
class DumpReader {
  public:
    explicit DumpReader(const std::string& bytes) : bytes_(bytes) {}

    // Every count in the dump, each text's length included, is four little-endian bytes.
    uint32_t u32() {
        need(4);
        const auto value =
            static_cast<uint32_t>(decodeInt32(reinterpret_cast<const unsigned char*>(&bytes_[at_])));
        at_ += 4;
        return value;
    }
    // A text is its length, then that many bytes with no terminator; an empty text is a zero
    // length alone.
    std::string text() {
        const uint32_t length = u32();
        need(length);
        std::string out = bytes_.substr(at_, length);
        at_ += length;
        return out;
    }
    unsigned char byte() {
        need(1);
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    std::string_view raw(std::size_t size) {
        need(size);
        std::string_view out(bytes_.data() + at_, size);
        at_ += size;
        return out;
    }

  private:
    void need(std::size_t size) const {
        // Compares the bytes left with the size asked for, so a huge length from a broken dump is
        // reported as truncated and is never added to at_.
        if (bytes_.size() - at_ < size) throw HostError("vocabulary dump is truncated");
    }
    // A reference: the string passed in must outlive the reader, as bytes does in readVocabulary.
    const std::string& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<int> readLimitMilliseconds() {
    const std::optional<std::string> given = platform::environment(kReadLimitVariable);
    if (!given) return kReadTimeoutMilliseconds;
    // Digits only: a sign, a blank or a unit would be a guess at what was meant.
    const bool digits = !given->empty() && given->find_first_not_of("0123456789") == std::string::npos;
    const std::optional<std::uint64_t> value = digits ? platform::parseUnsigned(*given) : std::nullopt;
    // Values past the largest int, and any that parseUnsigned refuses, throw the same message.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw HostError(std::string(kReadLimitVariable) + " must be milliseconds in digits, 0 to " +
                        std::to_string(std::numeric_limits<int>::max()) + " (0: no limit), not \"" + *given +
                        "\"");
    if (*value == 0) return std::nullopt;
    return static_cast<int>(*value);
}

std::string systemCause(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case EISDIR:
            return "is a folder";
        case ENOTDIR:
            return "a part of its path is not a folder";
        default:
            break;
    }
    // Other errors take the C library's text with its first letter lowered: "Permission denied"
    // becomes "permission denied".
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string exitMeaning(int code) {
    // wait gives a signal death as 128 plus the signal, so 137 reads "signal 9"; 128 itself and
    // negative codes such as wait's -1 fall through to a bare "code N".
    if (code > 128) return "signal " + std::to_string(code - 128);
    // The helpers' exit codes.
    static constexpr const char* meanings[] = {"normal", "error", "bad command line", "library unavailable"};
    const std::string number = "code " + std::to_string(code);
    if (code >= 0 && code < static_cast<int>(std::size(meanings)))
        return number + " (" + meanings[code] + ")";
    return number;
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::pair<std::string, std::string>>& environment)
    : name_(baseName(program)), readLimit_(readLimitMilliseconds()) {
    // With SIGPIPE ignored, a write to a child that closed its input fails with an error, which
    // write turns into stoppedReading, and the driver is not ended by the signal.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these ends out of every spawned program; the dup2 actions still give the
    // child its standard input and output, since the copy dup2 makes does not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) throw HostError("cannot make a pipe");
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        throw HostError("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    // argv[0] is the program path as given, then the arguments; argv points into argumentTexts,
    // which must stay alive until posix_spawn returns.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The inherited environment with the given variables set (replacing inherited values).
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        // An inherited entry is dropped when it starts with a given name followed by "=", so
        // NAME=old is left out while NAMES=x stays.
        for (const auto& [name, value] : environment)
            replaced = replaced || (text.size() > name.size() && text.substr(0, name.size()) == name &&
                                    text[name.size()] == '=');
        if (!replaced) environmentTexts.emplace_back(text);
    }
    for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environmentTexts) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // posix_spawn does not search PATH and reports failure as its return value rather than through
    // errno, hence strerror(status) below.
    const int status = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here leaves the child as the only writer of its output pipe;
    // otherwise fill would never see the end of file.
    close(toChild[0]);
    close(fromChild[1]);
    if (status != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        throw HostError("cannot start " + program + ": " + std::strerror(status));
    }
    input_ = toChild[1];
    output_ = fromChild[0];
}

Child::~Child() {
    closeInput();
    // A child not yet reaped is killed and waited for, so destroying a Child does not leave its
    // process running.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (output_ >= 0) close(output_);
}

void Child::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (input_ < 0) throw HostError(name_ + ": input is closed");
        const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried; any other failure, or a write of nothing, means the
        // child no longer reads.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw stoppedReading();
        done += static_cast<std::size_t>(written);
    }
}

bool Child::fill() {
    // Consumed bytes are dropped before reading, so at_ is 0 afterwards and the unread bytes start
    // the buffer.
    if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    pollfd ready{output_, POLLIN, 0};
    for (;;) {
        // Without a limit the wait ends with the helper's output: its answer, or its end.
        const int polled = poll(&ready, 1, readLimit_.value_or(-1));
        if (polled < 0 && errno == EINTR) continue;
        // poll returns 0 only when a limit was given, so readLimit_ holds a value here.
        if (polled == 0)
            throw HostError(name_ + " did not answer within " + spokenLimit(*readLimit_) + " (" +
                            kReadLimitVariable + " sets the limit)");
        if (polled < 0) throw HostError(name_ + ": cannot read its output");
        break;
    }
    const std::size_t old = buffer_.size();
    // Room for a whole chunk is made, then cut back to what read delivered; on an error nothing is
    // kept before the throw.
    buffer_.resize(old + kReadChunk);
    ssize_t got = 0;
    do got = read(output_, buffer_.data() + old, kReadChunk);
    while (got < 0 && errno == EINTR);
    buffer_.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) throw HostError(name_ + ": cannot read its output");
    // false means end of file: the child closed its output, which a helper does by ending.
    return got > 0;
}

std::string Child::readLine() {
    std::size_t searched = at_;
    for (;;) {
        // searched skips bytes already known to hold no line feed, so a long line is not scanned
        // again from its start after each fill.
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(at_, end - at_);
            at_ = end + 1;
            return line;
        }
        // After fill erases the at_ consumed bytes, the old unread count is where the new bytes
        // begin: at_ 10 and size 25 give searched 15, and after fill the unread bytes sit at 0 to
        // 14.
        searched = buffer_.size() - at_;
        if (!fill()) throw endedEarly();
        // fill() moved the unread bytes to the front.
    }
}

void Child::readExactly(void* data, std::size_t size) {
    // An end before size bytes are there throws endedEarly, so a partial value is never returned.
    while (buffer_.size() - at_ < size)
        if (!fill()) throw endedEarly();
    std::memcpy(data, buffer_.data() + at_, size);
    at_ += size;
}

std::string Child::readAll() {
    // Ends only at end of file, so a child that keeps its output open holds this loop until the
    // read limit throws.
    while (fill()) {
    }
    std::string out = buffer_.substr(at_);
    at_ = buffer_.size();
    return out;
}

void Child::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

int Child::wait() {
    // Once a child is reaped its pid may be reused, so the stored code is returned and waitpid is
    // not called again.
    if (reaped_) return exitCode_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) return -1;
    reaped_ = true;
    // Without WUNTRACED, waitpid returns only for a child that ended, so one that did not exit was
    // ended by a signal: 128 plus its number.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

HostError Child::stoppedReading() {
    // A child that stopped reading is often ending, so its end is polled without blocking for up
    // to five seconds to name how it ended.
    const auto giveUp = std::chrono::steady_clock::now() + kEndingWait;
    while (!reaped_ && pid_ > 0) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            reaped_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // A waitpid error other than an interrupt ends the wait early, and the message then gives
        // no exit cause.
        if (ended < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(kEndingPoll);
    }
    if (!reaped_) return HostError(name_ + " stopped reading");
    return HostError(name_ + " stopped reading and ended with " + exitMeaning(exitCode_));
}

HostError Child::endedEarly() {
    // A helper closes its output only by ending, so this wait is short.
    return HostError(name_ + " ended its output with " + exitMeaning(wait()));
}

Vocabulary readVocabulary(const std::string& helper, const std::string& library, const std::string& model) {
    Child child(helper, {library, model});
    // Input is closed first: the helper gets no requests, and readAll then gathers the whole dump
    // before the wait.
    child.closeInput();
    const std::string bytes = child.readAll();
    // A failure exit is thrown as HelperFailed with its code before any byte of the dump is
    // parsed.
    if (const int code = child.wait(); code != 0)
        throw HelperFailed("jorvalen-vocabulary ended with " + exitMeaning(code) + " on the model " + model,
                           code);
    DumpReader reader(bytes);
    // The dump is an 8-byte magic, the token count, the chat template text, then per token its
    // piece, special piece and one flag byte; any short field throws from DumpReader.
    if (reader.raw(8) != "JVVOCAB1") throw HostError("vocabulary dump has no JVVOCAB1 header");
    const uint32_t count = reader.u32();
    Vocabulary vocabulary;
    vocabulary.chatTemplate = reader.text();
    vocabulary.tokens.reserve(count);
    for (uint32_t id = 0; id < count; ++id) {
        VocabularyToken token;
        token.piece = reader.text();
        token.specialPiece = reader.text();
        // Bit 0 of the flags marks end of generation and bit 1 control; the other bits are
        // ignored.
        const unsigned char flags = reader.byte();
        token.endOfGeneration = (flags & 1) != 0;
        token.control = (flags & 2) != 0;
        vocabulary.tokens.push_back(std::move(token));
    }
    return vocabulary;
}

nlohmann::json vocabularyRequest(const Vocabulary& vocabulary) {
    nlohmann::json pieces = nlohmann::json::array();
    nlohmann::json special = nlohmann::json::object();
    nlohmann::json eog = nlohmann::json::array();
    nlohmann::json control = nlohmann::json::array();
    // Token ids are positions in the dump, so pieces is indexed by id.
    for (std::size_t id = 0; id < vocabulary.tokens.size(); ++id) {
        const VocabularyToken& token = vocabulary.tokens[id];
        // A byte piece cannot spell its character on its own: it is registered as U+FFFD.
        pieces.push_back(text::wellFormedUtf8(token.piece));
        // The dump's "" means "the piece itself": sent as "", it would hide every piece.
        if (!token.specialPiece.empty())
            special[std::to_string(id)] = text::wellFormedUtf8(token.specialPiece);
        if (token.endOfGeneration) eog.push_back(id);
        if (token.control) control.push_back(id);
    }
    // specialPieces is an object keyed by the id in decimal, such as "12", while eogIDs and
    // controlIDs are plain arrays of ids.
    return {{"operation", "registerVocabulary"},
            {"pieces", std::move(pieces)},
            {"specialPieces", std::move(special)},
            {"eogIDs", std::move(eog)},
            {"controlIDs", std::move(control)}};
}

EngineClient::EngineClient(const std::string& helper, const std::string& library, const std::string& model,
                           bool reusePrefix)
    : child_(helper, {library, model}, {{"JORVALEN_NATIVE_NO_REUSE", reusePrefix ? "0" : "1"}}) {
    char magic[8];
    // The handshake is the 8 bytes "JVENG003" followed by the vocabulary size as a little-endian
    // int32.
    child_.readExactly(magic, sizeof magic);
    if (std::string_view(magic, sizeof magic) != "JVENG003")
        throw HostError("engine sent no JVENG003 handshake");
    vocabularySize_ = readInt32(child_);
}

EngineClient::~EngineClient() {
    if (!ended_) {
        try {
            // quit writes and waits, so it throws HostError when the helper has already stopped
            // reading; a destructor must not let that out.
            quit();
        } catch (const HostError&) {
            // The child is killed by its own destructor.
        }
    }
}

std::vector<int32_t> EngineClient::tokenize(const std::string& text, bool addSpecial) {
    // Request: op byte 1, an addSpecial byte, the text length as int32, then the text bytes.
    // Reply: an int32 count, then that many int32 ids.
    std::string request(1, '\x01');
    request.push_back(addSpecial ? '\x01' : '\x00');
    appendInt32(request, static_cast<int32_t>(text.size()));
    request += text;
    child_.write(request);
    const int32_t count = readInt32(child_);
    // A count above the text's byte length plus 16 is refused before anything is allocated, so a
    // garbled count cannot size the vector.
    if (count < 0 || static_cast<std::size_t>(count) > text.size() + 16)
        throw HostError("engine sent an impossible token count");
    std::vector<int32_t> ids(static_cast<std::size_t>(count));
    for (int32_t& id : ids) id = readInt32(child_);
    return ids;
}

Evaluation EngineClient::evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases,
                                  uint32_t topCount, const std::vector<int32_t>& required) {
    // Request: op byte 2, the prompt ids, the biases as id and float pairs, an empty repeat list
    // with penalty 1.0, topCount, then the required ids, each list led by its int32 count.
    std::string request(1, '\x02');
    appendInt32(request, static_cast<int32_t>(prompt.size()));
    for (int32_t id : prompt) appendInt32(request, id);
    appendInt32(request, static_cast<int32_t>(biases.size()));
    for (const Bias& bias : biases) {
        appendInt32(request, bias.id);
        appendFloat(request, bias.value);
    }
    appendInt32(request, 0);     // no repeated ids
    appendFloat(request, 1.0F);  // so no penalty
    appendInt32(request, static_cast<int32_t>(topCount));
    appendInt32(request, static_cast<int32_t>(required.size()));
    for (int32_t id : required) appendInt32(request, id);
    child_.write(request);

    Evaluation evaluation;
    // Reply: evaluated token count, elapsed milliseconds as a double, then the entries, each an id
    // and a double log probability.
    evaluation.evaluatedCount = readInt32(child_);
    evaluation.elapsedMilliseconds = readDouble(child_);
    const int32_t count = readInt32(child_);
    // The required tokens may come on top of the best ones, so at most topCount plus their number
    // can come back: for 5 and 2, a count of 8 throws.
    if (count < 0 || static_cast<std::size_t>(count) > topCount + required.size())
        throw HostError("engine sent an impossible entry count");
    evaluation.entries.resize(static_cast<std::size_t>(count));
    for (ScoredToken& entry : evaluation.entries) {
        entry.id = readInt32(child_);
        entry.logProbability = readDouble(child_);
    }
    return evaluation;
}

int EngineClient::quit() {
    // Set first, so the destructor does not quit again even when the write below throws.
    ended_ = true;
    // Op byte 0 asks the helper to end; closing its input as well ends its next read.
    child_.write(std::string(1, '\x00'));
    child_.closeInput();
    return child_.wait();
}

TranscriptFile::TranscriptFile(const std::string& path) {
    // An empty path keeps file_ null, which makes record and close do nothing.
    if (path.empty()) return;
    // Mode "w" makes the file, or empties one that is there.
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
        throw HostError("transcript file " + path + ": cannot be written: " + systemCause(errno));
}

TranscriptFile::~TranscriptFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void TranscriptFile::record(const char* direction, const std::string& line) {
    if (file_ == nullptr) return;
    // Only the first failure is kept; EIO is kept when fprintf left errno at 0.
    if (std::fprintf(file_, "%s%s\n", direction, line.c_str()) < 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
}

std::optional<std::string> TranscriptFile::close() {
    if (file_ == nullptr) return std::nullopt;
    // A full disk shows at the flush of the last lines, or already at an earlier write.
    if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    // ferror catches a failure of an earlier buffered write that neither fprintf nor fflush
    // reported.
    if (std::ferror(file_) != 0 && error_ == 0) error_ = EIO;
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    // file_ is null after this whether or not fclose failed, so a second close or a later record
    // does nothing.
    file_ = nullptr;
    if (error_ == 0) return std::nullopt;
    return "cannot be written: " + systemCause(error_);
}

RankerClient::RankerClient(const std::string& program, std::string transcriptPath)
    : child_(program, {}), transcript_(transcriptPath) {}

RankerClient::~RankerClient() {
    // An unfinished ranker has its input closed so it can end by itself, and the wait blocks until
    // it does.
    if (!finished_) {
        child_.closeInput();
        child_.wait();
    }
}

void RankerClient::send(const nlohmann::json& line) {
    // The search host sends token pieces as whole characters; anything else ill-formed goes out
    // replaced rather than ending the search.
    sendLine(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void RankerClient::sendLine(const std::string& line) {
    // Recorded before the write, so a line that fails to reach the ranker is still in the
    // transcript.
    transcript_.record("> ", line);
    child_.write(line + '\n');
}

nlohmann::json RankerClient::receive() {
    const std::string line = child_.readLine();
    transcript_.record("< ", line);
    // With exceptions off, parse returns a discarded value for a line that is not JSON, and that
    // becomes a HostError carrying the line.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) throw HostError("ranker wrote a line that is not JSON: " + line);
    return value;
}

int RankerClient::finish() {
    // Marked first, so the destructor does not close and wait again.
    finished_ = true;
    child_.closeInput();
    return child_.wait();
}

}  // namespace jorvalen::host
