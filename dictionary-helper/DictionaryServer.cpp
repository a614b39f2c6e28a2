/*
 * Runs the helper's side of the dictionary protocol over two C streams. `serve` first writes the
 * header (the magic, the tag count, then each tag length-prefixed) and flushes. It then loops: it
 * reads a one-byte command and two length-prefixed texts, and writes one reply byte, flushing
 * after each. `markBusy` and `markIdle` bracket each lookup, so the watchdog times the check and
 * its reply but not the wait for input. Checkers are created on first use per tag and kept in a
 * map until `serve` returns. Any framing or I/O problem throws `HelperError`.
 */
#include "DictionaryServer.h"

#include <map>
#include <optional>

#include "ParentWatch.h"
#include "dictionary/DictionaryProtocol.h"
#include "platform/Text.h"

namespace jorvalen::DictionaryHelper {
namespace {

namespace wire = DictionaryProtocol;

// A zero size is skipped. A short write means the reader has gone.
void writeBytes(std::FILE* output, const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, output) != size) throw HelperError("dictionary output closed");
}

// Writes however many bytes `appendNumber` produces for the wire's number form.
void writeCount(std::FILE* output, uint32_t value) {
    std::string bytes;
    wire::appendNumber(bytes, value);
    writeBytes(output, bytes.data(), bytes.size());
}

// A failed flush means the ranker is gone: ending now is all that is left to do.
void flush(std::FILE* output) {
    if (std::fflush(output) != 0) throw HelperError("dictionary output closed");
}

void writeHeader(std::FILE* output, const std::vector<std::string>& tags) {
    writeBytes(output, wire::magic.data(), wire::magic.size());
    writeCount(output, static_cast<uint32_t>(tags.size()));
    for (const std::string& tag : tags) {
        writeCount(output, static_cast<uint32_t>(tag.size()));
        writeBytes(output, tag.data(), tag.size());
    }
    flush(output);
}

// One length-prefixed text of a request.
std::string readText(std::FILE* input) {
    // A short read of the four length bytes is reported as invalid input, while a short read of
    // the text body is reported as closed input.
    unsigned char lengthBytes[4];
    if (std::fread(lengthBytes, 1, sizeof lengthBytes, input) != sizeof lengthBytes) {
        throw HelperError("invalid dictionary input");
    }
    uint32_t length = wire::numberFrom(lengthBytes);
    if (length > wire::maxTextBytes) throw HelperError("invalid dictionary input");
    // A zero length counts as closed input, not as an empty word, so no request ever carries empty
    // text.
    if (length == 0) throw HelperError("dictionary input closed");
    std::string bytes(length, '\0');
    if (std::fread(bytes.data(), 1, length, input) != length) throw HelperError("dictionary input closed");
    // Rejects invalid UTF-8 and embedded NUL, so every text passed on meets the precondition of
    // `SpellChecker::check`.
    if (!text::isValidUtf8(bytes) || bytes.find('\0') != std::string::npos) {
        throw HelperError("invalid dictionary text");
    }
    return bytes;
}

}  // namespace

void serve(SpellCheckerFactory& factory, std::FILE* input, std::FILE* output) {
    // Every tag is validated before anything is written, so a bad tag ends the helper before the
    // ranker sees a header.
    std::vector<std::string> tags = factory.supportedLanguages(wire::maxLanguages);
    for (const std::string& tag : tags) {
        if (tag.empty() || tag.size() > wire::maxTextBytes || !text::isValidUtf8(tag)) {
            throw HelperError("invalid dictionary language");
        }
    }
    writeHeader(output, tags);
    // Ends the busy period that covered start-up; waiting for the first request is not timed.
    markIdle();

    // Unsupported tags keep an empty entry and are asked about again next time.
    std::map<std::string, std::unique_ptr<SpellChecker>> spellCheckers;
    for (;;) {
        int command = std::fgetc(input);
        if (command == EOF) {
            // A clean end of input returns normally, but a read error throws.
            if (std::ferror(input)) throw HelperError("dictionary input closed");
            return;
        }
        if (command == wire::commandQuit) return;
        if (command != wire::commandLookup) throw HelperError("unsupported dictionary command");
        std::string language = readText(input);
        std::string word = readText(input);

        markBusy();
        // Inserting into a std::map does not invalidate references, so `checker` stays usable
        // while the new entry is filled in.
        std::unique_ptr<SpellChecker>& checker = spellCheckers[language];
        if (!checker && factory.isSupported(language)) checker = factory.createSpellChecker(language);
        unsigned char reply = wire::replyUnsupported;
        if (checker) reply = checker->check(word) ? wire::replyCorrect : wire::replyMisspelled;
        writeBytes(output, &reply, 1);
        // The reply is flushed before `markIdle`, so writing the reply still counts toward the
        // watchdog's limit.
        flush(output);
        markIdle();
    }
}

}  // namespace jorvalen::DictionaryHelper
