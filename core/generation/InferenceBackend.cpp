/*
 * Carries text pieces from one producer to one consumer through a `State` shared by a `Writer` and
 * a `TextStream`, guarded by one mutex and woken by one condition variable. The writer appends
 * pieces and ends the stream once, with or without an error. `next` waits for a piece, the end or
 * a stop. `cancel` requests a stop the producer can watch through `stopToken()`, and destroying
 * the stream cancels and then joins any producer thread.
 */
#include "generation/InferenceBackend.h"

#include <exception>
#include <utility>

namespace jorvalen {

// Every field is read and written under `mutex`; `condition_variable_any` is needed for the wait
// that also takes a caller's stop token.
struct TextStream::State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Text> pieces;
    bool ended = false;
    std::optional<std::string> error;
    std::stop_source stopSource;
};

// ---- Writer ----

TextStream::Writer& TextStream::Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        // The stream this writer held is ended first, so its consumer is not left waiting forever.
        end(std::nullopt);
        state_ = std::move(other.state_);
    }
    return *this;
}

TextStream::Writer::~Writer() {
    end(std::nullopt);
}

void TextStream::Writer::yield(Text piece) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        state_->pieces.push_back(std::move(piece));
    }
    state_->changed.notify_all();
}

void TextStream::Writer::finish() {
    end(std::nullopt);
}

void TextStream::Writer::fail(std::string message) {
    end(std::move(message));
}

std::stop_token TextStream::Writer::stopToken() const {
    return state_ ? state_->stopSource.get_token() : std::stop_token();
}

void TextStream::Writer::end(std::optional<std::string> error) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        // The first end wins: a later `finish` or the destructor keeps an earlier failure's
        // message.
        if (!state_->ended) {
            state_->ended = true;
            state_->error = std::move(error);
        }
    }
    state_->changed.notify_all();
}

// ---- Stream ----

std::pair<TextStream, TextStream::Writer> TextStream::make() {
    auto state = std::make_shared<State>();
    return {TextStream(state), Writer(state)};
}

TextStream TextStream::start(std::function<void(Writer&)> produce) {
    auto state = std::make_shared<State>();
    TextStream stream(state);
    stream.producer_ = std::jthread([writer = Writer(state), produce = std::move(produce)]() mutable {
        // A producer that throws ends the stream with its message instead of ending the process.
        try {
            produce(writer);
            // A no-op when `produce` already ended the stream itself.
            writer.finish();
        } catch (const std::exception& e) {
            writer.fail(e.what());
        } catch (...) {
            writer.fail("stream producer failed");
        }
    });
    return stream;
}

TextStream TextStream::of(std::vector<Text> pieces, std::optional<std::string> error) {
    auto [stream, writer] = make();
    for (auto& piece : pieces) writer.yield(std::move(piece));
    if (error) {
        writer.fail(std::move(*error));
    } else {
        writer.finish();
    }
    return std::move(stream);
}

TextStream& TextStream::operator=(TextStream&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        producer_ = std::move(other.producer_);
    }
    return *this;
}

TextStream::~TextStream() {
    release();
}

void TextStream::release() {
    // Cancelling before joining lets a producer that watches its stop token return; otherwise the
    // join could block.
    cancel();
    if (producer_.joinable()) producer_.join();
}

void TextStream::cancel() {
    if (!state_) return;
    {
        // Under the lock, so a consumer between its test and its wait cannot miss the wake-up.
        std::lock_guard lock(state_->mutex);
        state_->stopSource.request_stop();
    }
    state_->changed.notify_all();
}

std::optional<Text> TextStream::next(std::stop_token stop) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    const auto stopToken = state_->stopSource.get_token();
    state_->changed.wait(
        lock, stop, [&] { return stopToken.stop_requested() || !state_->pieces.empty() || state_->ended; });
    // A stop from the caller also cancels the producer.
    if (stop.stop_requested()) {
        lock.unlock();
        cancel();
        return std::nullopt;
    }
    // Once cancelled, queued pieces are no longer delivered.
    if (stopToken.stop_requested()) return std::nullopt;
    // Pieces drain before any error: `of({"a", "b"}, "x")` yields "a", then "b", then throws.
    if (!state_->pieces.empty()) {
        Text piece = std::move(state_->pieces.front());
        state_->pieces.pop_front();
        return piece;
    }
    if (state_->error) {
        // The failure is reported once; after it the stream is simply over.
        std::string message = std::move(*state_->error);
        state_->error.reset();
        throw BackendError(message);
    }
    return std::nullopt;
}

}  // namespace jorvalen
