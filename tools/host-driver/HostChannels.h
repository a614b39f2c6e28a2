// The host's three conversations: the ranker program (JSON lines), the engine helper ("JVENG003")
// and the vocabulary helper ("JVVOCAB1"), each over the pipes of a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace jorvalen::host {

/// A conversation broke: a helper ended, stalled or answered out of protocol.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A helper ended with a failure code before it had done its part.
struct HelperFailed : HostError {
    HelperFailed(const std::string& message, int code) : HostError(message), exitCode(code) {}
    int exitCode;
};

/// The environment variable that sets how long a helper may stay silent before the driver gives up
/// on it, in milliseconds; "0" waits for its answer or its end, however long that takes.
inline constexpr const char* kReadLimitVariable = "JORVALEN_HOST_READ_LIMIT_MS";

/// The limit kReadLimitVariable sets: 60000 when it is not set, none for "0". Throws HostError
/// naming the variable for anything but digits up to the largest int.
std::optional<int> readLimitMilliseconds();

/// One child with its input and output on pipes and its standard error on ours, so a helper's
/// failure line reaches the person running the driver.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const std::string& bytes);
    /// The next line without its line feed.
    std::string readLine();
    void readExactly(void* data, std::size_t size);
    /// Everything until the output ends.
    std::string readAll();
    void closeInput();
    /// Waits for the end: the exit code, or 128 + the signal.
    int wait();
    /// A failure for output that ended early, naming how the child ended.
    HostError endedEarly();

  private:
    // Reads more output into the buffer; false at its end.
    bool fill();
    // A failure for input the child no longer reads, naming how it ended when it has.
    HostError stoppedReading();

    std::string name_;
    std::optional<int> readLimit_;  // milliseconds a read waits; none: until output or end
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::size_t at_ = 0;
    bool reaped_ = false;
    int exitCode_ = -1;
};

/// The system's words for `error` (an errno), in the lowercase of the driver's messages: "no such
/// file", "is a folder", "permission denied" ...
std::string systemCause(int error);

/// What a helper's exit code means, for messages: "code 3 (library unavailable)", "signal 9".
std::string exitMeaning(int code);

/// One token record of the vocabulary dump.
struct VocabularyToken {
    std::string piece;
    /// The text with special tokens rendered; "" when it is the piece itself.
    std::string specialPiece;
    bool endOfGeneration = false;
    bool control = false;
};

struct Vocabulary {
    std::string chatTemplate;
    std::vector<VocabularyToken> tokens;
};

/// Runs the vocabulary helper and reads its dump.
Vocabulary readVocabulary(const std::string& helper, const std::string& library, const std::string& model);

/// The "registerVocabulary" request for a dump: special pieces only for the tokens that have one.
nlohmann::json vocabularyRequest(const Vocabulary& vocabulary);

struct ScoredToken {
    int32_t id = 0;
    double logProbability = 0;
};

struct Evaluation {
    int32_t evaluatedCount = 0;
    double elapsedMilliseconds = 0;
    std::vector<ScoredToken> entries;
};

struct Bias {
    int32_t id = 0;
    float value = 0;
};

/// What a host asks of its model: token ids for a text, and the scores of the next token.
class ModelEngine {
  public:
    virtual ~ModelEngine() = default;
    virtual int32_t vocabularySize() const = 0;
    virtual std::vector<int32_t> tokenize(const std::string& text, bool addSpecial) = 0;
    /// The `topCount` best next tokens after `prompt` under `biases`, best first, with the
    /// `required` ones among them whatever their rank.
    virtual Evaluation evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases,
                                uint32_t topCount, const std::vector<int32_t>& required = {}) = 0;
};

/// The engine helper over "JVENG003".
class EngineClient : public ModelEngine {
  public:
    EngineClient(const std::string& helper, const std::string& library, const std::string& model,
                 bool reusePrefix);
    ~EngineClient() override;

    int32_t vocabularySize() const override { return vocabularySize_; }
    std::vector<int32_t> tokenize(const std::string& text, bool addSpecial) override;
    Evaluation evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases,
                        uint32_t topCount, const std::vector<int32_t>& required = {}) override;
    /// Sends quit and waits for the helper's end; its exit code.
    int quit();

  private:
    Child child_;
    int32_t vocabularySize_ = 0;
    bool ended_ = false;
};

/// The JSON lines a host exchanged, "> " before each request and "< " before each reply or event.
class TranscriptFile {
  public:
    /// Made or emptied at `path`; none is written when `path` is empty.
    explicit TranscriptFile(const std::string& path);
    ~TranscriptFile();
    TranscriptFile(const TranscriptFile&) = delete;
    TranscriptFile& operator=(const TranscriptFile&) = delete;

    void record(const char* direction, const std::string& line);
    /// Why the file was not written whole ("cannot be written: no space left on device"), none
    /// when it was or there is none. Nothing is written after it.
    std::optional<std::string> close();

  private:
    FILE* file_ = nullptr;
    int error_ = 0;  // the first failed write's errno
};

/// The ranker program over JSON lines.
class RankerClient {
  public:
    explicit RankerClient(const std::string& program, std::string transcriptPath);
    ~RankerClient();

    void send(const nlohmann::json& line);
    /// One line as it stands (a line feed is added): also one no JSON writer would write.
    void sendLine(const std::string& line);
    nlohmann::json receive();
    /// One request and its reply line.
    nlohmann::json ask(const nlohmann::json& line) {
        send(line);
        return receive();
    }
    /// Ends the program's input and waits for its exit code.
    int finish();
    /// Closes the transcript: why it was not written whole ("cannot be written: no space left on
    /// device"), none when it was or there is none.
    std::optional<std::string> closeTranscript() { return transcript_.close(); }

  private:
    Child child_;
    TranscriptFile transcript_;
    bool finished_ = false;
};

/// Milliseconds between two clock readings.
inline double millisecondsBetween(std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace jorvalen::host
