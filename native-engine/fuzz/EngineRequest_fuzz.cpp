// Feeds arbitrary bytes to the engine's request loop as a broken or hostile host could send them,
// with the generated test model, and checks every reply against what the protocol promises: the
// right failure for a malformed request, ids inside the vocabulary, the asked-for counts, and
// log-probabilities that are never NaN or plus infinity (minus infinity only for a banned token).
//
// The library and the model are loaded once per process; each input starts from an empty memory
// and no cached prompt, as a freshly started engine does, so a finding reproduces from its input.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "EngineServer.h"
#include "LlamaRuntime.h"

namespace {

namespace wire = jorvalen::EngineProtocol;
using jorvalen::EngineServer::Engine;
using jorvalen::EngineServer::EngineRuntime;

// The engine's loaded state and the two in-memory files its streams read and write.
struct LoadedEngine {
    std::unique_ptr<jorvalen::native::DynamicLibrary> llama;
    EngineRuntime runtime;
    int requests = -1;
    int replies = -1;
};

LoadedEngine* loaded = nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "engine fuzzer: %s\n", what.c_str());
    std::abort();
}

// Little-endian fields read off one side of the conversation.
class Bytes {
  public:
    Bytes(const uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    bool take(void* out, std::size_t size) {
        if (left_ < size) {
            left_ = 0;
            return false;
        }
        std::memcpy(out, data_, size);
        data_ += size;
        left_ -= size;
        return true;
    }
    template <class T>
    std::optional<T> value() {
        T out{};
        if (!take(&out, sizeof out)) return std::nullopt;
        return out;
    }
    bool skip(std::size_t size) {
        if (left_ < size) {
            left_ = 0;
            return false;
        }
        data_ += size;
        left_ -= size;
        return true;
    }
    bool empty() const { return left_ == 0; }

  private:
    const uint8_t* data_;
    std::size_t left_;
};

// What the checker makes of one request: answered, or the failure the engine owes for it.
struct Verdict {
    const char* failure = nullptr;
};

// The state of one token's logit after the host's biases, as far as the checker needs it: the
// model's logits are finite, so only infinite biases and NaN decide bans and exclusion.
enum class Logit : unsigned char { finite, plusInfinity, minusInfinity, notANumber };

Logit afterBias(Logit logit, float bias) {
    if (logit == Logit::notANumber) return logit;
    if (std::isinf(bias)) {
        const Logit added = bias > 0 ? Logit::plusInfinity : Logit::minusInfinity;
        if (logit == Logit::finite || logit == added) return added;
        return Logit::notANumber;
    }
    return logit;
}

bool banned(Logit logit) {
    return logit == Logit::minusInfinity || logit == Logit::notANumber;
}

class Checker {
  public:
    Checker(int32_t vocabularySize, Bytes requests, Bytes replies)
        : vocabularySize_(vocabularySize), requests_(requests), replies_(replies) {}

    // Walks the requests and replies together; `engineFailure` is the message the loop ended
    // with, or null when it ended at quit or end of input.
    void check(const char* engineFailure) {
        for (;;) {
            std::optional<uint8_t> command = requests_.value<uint8_t>();
            Verdict verdict;
            if (!command || *command == wire::commandQuit) {
                if (engineFailure != nullptr) fail(std::string("failed at quit: ") + engineFailure);
                if (!replies_.empty()) fail("bytes after the last reply");
                return;
            }
            switch (*command) {
                case wire::commandTokenize:
                    verdict = tokenize();
                    break;
                case wire::commandEvaluate:
                    verdict = evaluate();
                    break;
                case wire::commandReset:
                    verdict = reset();
                    break;
                default:
                    verdict.failure = "unsupported native command";
            }
            if (verdict.failure != nullptr) {
                if (engineFailure == nullptr || std::strcmp(engineFailure, verdict.failure) != 0) {
                    fail(std::string("expected failure \"") + verdict.failure + "\", engine ended with \"" +
                         (engineFailure == nullptr ? "no failure" : engineFailure) + "\"");
                }
                if (!replies_.empty()) fail("a reply to a failed request");
                return;
            }
        }
    }

  private:
    template <class T>
    T reply() {
        std::optional<T> value = replies_.value<T>();
        if (!value) fail("a reply is missing or cut short");
        return *value;
    }

    void checkId(int32_t id) const {
        if (id < 0 || id >= vocabularySize_)
            fail("reply id " + std::to_string(id) + " outside the vocabulary");
    }

    Verdict tokenize() {
        if (!requests_.value<uint8_t>()) return {"input closed"};
        std::optional<uint32_t> length = requests_.value<uint32_t>();
        if (!length) return {"input closed"};
        if (*length > wire::maxTokenizeBytes) return {"request exceeds native limit"};
        if (!requests_.skip(*length)) return {"tokenizer input closed"};
        const int32_t count = reply<int32_t>();
        if (count < 0 || static_cast<uint32_t>(count) > *length + wire::tokenizeSlack)
            fail("tokenize count " + std::to_string(count) + " for " + std::to_string(*length) + " bytes");
        for (int32_t i = 0; i < count; ++i) checkId(reply<int32_t>());
        return {};
    }

    Verdict reset() {
        if (reply<int32_t>() != wire::resetDone) fail("reset reply is not 1");
        return {};
    }

    // Reads `count` ids, each inside the vocabulary; the failure otherwise.
    const char* readIds(uint32_t count, const char* invalid, std::vector<int32_t>* ids) {
        for (uint32_t i = 0; i < count; ++i) {
            std::optional<int32_t> id = requests_.value<int32_t>();
            if (!id) return "input closed";
            if (*id < 0 || *id >= vocabularySize_) return invalid;
            if (ids != nullptr) ids->push_back(*id);
        }
        return nullptr;
    }

    Verdict evaluate() {
        std::optional<uint32_t> promptCount = requests_.value<uint32_t>();
        if (!promptCount) return {"input closed"};
        if (*promptCount > wire::maxPromptTokens) return {"request exceeds native limit"};
        if (*promptCount == 0) return {"empty prompt"};
        if (const char* failure = readIds(*promptCount, "invalid prompt token", nullptr)) return {failure};

        std::optional<uint32_t> biasCount = requests_.value<uint32_t>();
        if (!biasCount) return {"input closed"};
        if (*biasCount > wire::maxBiasEntries) return {"request exceeds native limit"};
        std::vector<Logit> logits(static_cast<std::size_t>(vocabularySize_), Logit::finite);
        for (uint32_t i = 0; i < *biasCount; ++i) {
            std::optional<int32_t> id = requests_.value<int32_t>();
            std::optional<float> bias = id ? requests_.value<float>() : std::nullopt;
            if (!bias) return {"input closed"};
            if (*id < 0 || *id >= vocabularySize_ || std::isnan(*bias)) return {"invalid bias"};
            logits[static_cast<std::size_t>(*id)] = afterBias(logits[static_cast<std::size_t>(*id)], *bias);
        }

        std::optional<uint32_t> repeatCount = requests_.value<uint32_t>();
        if (!repeatCount) return {"input closed"};
        if (*repeatCount > wire::maxRepeatedTokens) return {"request exceeds native limit"};
        std::optional<float> penalty = requests_.value<float>();
        if (!penalty) return {"input closed"};
        if (!std::isfinite(*penalty) || !(*penalty >= std::numeric_limits<float>::min()))
            return {"invalid repetition penalty"};
        if (const char* failure = readIds(*repeatCount, "invalid repeated token", nullptr)) return {failure};

        std::optional<uint32_t> topCount = requests_.value<uint32_t>();
        if (!topCount) return {"input closed"};
        if (*topCount > static_cast<uint32_t>(vocabularySize_)) return {"request exceeds native limit"};
        if (*topCount == 0) return {"empty probability request"};
        std::optional<uint32_t> requiredCount = requests_.value<uint32_t>();
        if (!requiredCount) return {"input closed"};
        if (*requiredCount > static_cast<uint32_t>(vocabularySize_)) return {"request exceeds native limit"};
        std::vector<int32_t> required;
        if (const char* failure = readIds(*requiredCount, "invalid required token", &required))
            return {failure};

        bool anyPlusInfinity = false;
        bool allBanned = true;
        for (Logit logit : logits) {
            anyPlusInfinity |= logit == Logit::plusInfinity;
            allBanned &= banned(logit);
        }
        if (anyPlusInfinity || allBanned) return {"all model tokens are excluded"};

        checkEvaluateReply(*promptCount, *topCount, required, logits);
        return {};
    }

    void checkEvaluateReply(uint32_t promptCount, uint32_t topCount, const std::vector<int32_t>& required,
                            const std::vector<Logit>& logits) {
        const int32_t evaluated = reply<int32_t>();
        if (evaluated < 1 || static_cast<uint32_t>(evaluated) > promptCount)
            fail("evaluated count " + std::to_string(evaluated));
        const double elapsed = reply<double>();
        if (!std::isfinite(elapsed) || elapsed < 0) fail("elapsed time is not a duration");

        // The entries owed: the top ids, then each required id neither listed nor banned.
        std::vector<unsigned char> listed(logits.size(), 0);
        const int32_t count = reply<int32_t>();
        if (count < static_cast<int32_t>(topCount)) fail("fewer entries than the top count");
        double probability = 0;
        double previous = 0;
        for (uint32_t i = 0; i < topCount; ++i) {
            const int32_t id = reply<int32_t>();
            const double logProbability = reply<double>();
            checkId(id);
            checkLogProbability(id, logProbability, logits);
            if (listed[static_cast<std::size_t>(id)]) fail("a top id is listed twice");
            listed[static_cast<std::size_t>(id)] = 1;
            // Distinct logits far below a huge one can round to one log-probability, so only the
            // order of the values is checked, not the ids of equal ones.
            if (i > 0 && logProbability > previous) fail("top entries out of order");
            previous = logProbability;
            probability += std::exp(logProbability);
        }
        std::vector<int32_t> added;
        for (int32_t id : required) {
            unsigned char& seen = listed[static_cast<std::size_t>(id)];
            if (!seen && !banned(logits[static_cast<std::size_t>(id)])) added.push_back(id);
            seen = 1;
        }
        if (static_cast<std::size_t>(count - static_cast<int32_t>(topCount)) != added.size())
            fail("entry count does not match the top count and the required ids");
        for (int32_t expected : added) {
            const int32_t id = reply<int32_t>();
            const double logProbability = reply<double>();
            if (id != expected) fail("required ids out of request order");
            checkLogProbability(id, logProbability, logits);
            if (std::isinf(logProbability)) fail("a banned required id was added");
            probability += std::exp(logProbability);
        }
        if (probability > 1.0 + 1e-6) fail("the entries' probabilities add up to more than 1");
    }

    static void checkLogProbability(int32_t id, double logProbability, const std::vector<Logit>& logits) {
        if (std::isnan(logProbability)) fail("NaN log-probability for id " + std::to_string(id));
        if (logProbability > 1e-9) fail("log-probability above 0 for id " + std::to_string(id));
        if (std::isinf(logProbability) && !banned(logits[static_cast<std::size_t>(id)]))
            fail("infinite log-probability for the unbanned id " + std::to_string(id));
    }

    int32_t vocabularySize_;
    Bytes requests_;
    Bytes replies_;
};

int memoryFile(const char* name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) fail(std::string("cannot make the in-memory file ") + name);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    jorvalen::native::disableLibraryBacktrace();
    loaded = new LoadedEngine();
    loaded->llama = jorvalen::native::DynamicLibrary::open(JORVALEN_LLAMA_LIBRARY);
    if (!loaded->llama) fail("cannot load " JORVALEN_LLAMA_LIBRARY);
    jorvalen::native::silenceLibraryLogs(*loaded->llama);
    try {
        loaded->runtime.start(*loaded->llama, JORVALEN_TEST_MODEL);
    } catch (const std::exception& failure) {
        fail(std::string("cannot start on " JORVALEN_TEST_MODEL ": ") + failure.what());
    }
    // One decoding thread: the fuzzer runs beside others, and a thread barrier per decode on a
    // busy machine would cost most of its time. The answers do not depend on it.
    decltype(&::llama_set_n_threads) setThreads = nullptr;
    if (loaded->llama->bind(setThreads, "llama_set_n_threads")) setThreads(loaded->runtime.context, 1, 1);
    loaded->requests = memoryFile("requests");
    loaded->replies = memoryFile("replies");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    EngineRuntime& runtime = loaded->runtime;
    // A fresh engine: nothing in the memory, nothing cached.
    runtime.api.memoryClear(runtime.api.getMemory(runtime.context), true);

    if (::ftruncate(loaded->requests, 0) != 0 || ::ftruncate(loaded->replies, 0) != 0 ||
        ::pwrite(loaded->requests, data, size, 0) != static_cast<ssize_t>(size) ||
        ::lseek(loaded->requests, 0, SEEK_SET) != 0 || ::lseek(loaded->replies, 0, SEEK_SET) != 0) {
        fail("cannot reset the in-memory files");
    }

    std::string failure;
    bool failed = false;
    {
        jorvalen::native::InputStream input(loaded->requests);
        jorvalen::native::OutputStream output(loaded->replies);
        Engine engine(runtime, input, output);
        try {
            engine.serve();
        } catch (const std::exception& ended) {
            // The program's handler: the process would end here with exit code 1.
            failed = true;
            failure = ended.what();
        }
    }

    const off_t written = ::lseek(loaded->replies, 0, SEEK_END);
    std::vector<uint8_t> replies(static_cast<std::size_t>(written < 0 ? 0 : written));
    if (!replies.empty() &&
        ::pread(loaded->replies, replies.data(), replies.size(), 0) != static_cast<ssize_t>(replies.size())) {
        fail("cannot read the replies back");
    }
    Checker checker(runtime.vocabularySize, Bytes(data, size), Bytes(replies.data(), replies.size()));
    checker.check(failed ? failure.c_str() : nullptr);
    return 0;
}
