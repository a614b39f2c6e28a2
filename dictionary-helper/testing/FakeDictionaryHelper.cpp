// A scriptable stand-in for jorvalen-dictionary, for the client's tests. It plays the words of
// JORVALEN_FAKE_DICTIONARY_SCRIPT in order and appends every request byte it reads to the file
// JORVALEN_FAKE_DICTIONARY_LOG (when set). Words:
//   magic TEXT   the text's bytes         count N    N as 4 little-endian bytes
//   tag TEXT     a length-prefixed tag    tags N     N tags "t0", "t1", ...
//   longtag N    a tag of N letters "a"   badtag     a 1-byte tag that is not UTF-8
//   reply B      read one request, answer the byte B (end of input: exit 0)
//   replies B    answer B to every request until end of input
//   exit N       exit with N              stall      sleep until killed
//   signal N     end by signal N          close      close the output, then sleep until killed
//   await PATH   hang until a byte can be read from the named pipe PATH (a start the test holds)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::FILE* logFile = nullptr;

void put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(9);
        done += static_cast<std::size_t>(n);
    }
}

std::string number(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Reads exactly n bytes into the log; false at end of input.
bool take(std::string& into, std::size_t n) {
    std::size_t start = into.size();
    into.resize(start + n);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(STDIN_FILENO, into.data() + start + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool readRequest() {
    std::string bytes;
    bool whole = take(bytes, 1);
    for (int text = 0; whole && bytes[0] == 1 && text < 2; ++text) {
        std::size_t at = bytes.size();
        whole = take(bytes, 4);
        if (!whole) break;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        whole = take(bytes, length);
    }
    if (logFile && !bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), logFile);
        std::fflush(logFile);
    }
    return whole && bytes[0] == 1;
}

}  // namespace

int main() {
    const char* script = std::getenv("JORVALEN_FAKE_DICTIONARY_SCRIPT");
    if (const char* log = std::getenv("JORVALEN_FAKE_DICTIONARY_LOG")) logFile = std::fopen(log, "ab");
    std::istringstream words(script ? script : "");
    std::string word;
    while (words >> word) {
        std::string value;
        if (word == "badtag") {
            put(number(1) + "\xFF");
            continue;
        }
        if (word == "stall") {
            for (;;) ::pause();
        }
        if (word == "close") {
            ::close(STDOUT_FILENO);
            for (;;) ::pause();
        }
        words >> value;
        if (word == "await") {
            const int pipe = ::open(value.c_str(), O_RDONLY);
            char byte = 0;
            if (pipe < 0 || ::read(pipe, &byte, 1) != 1) std::_Exit(9);
            ::close(pipe);
        } else if (word == "magic") {
            put(value);
        } else if (word == "count") {
            put(number(static_cast<uint32_t>(std::stoul(value))));
        } else if (word == "tag") {
            put(number(static_cast<uint32_t>(value.size())) + value);
        } else if (word == "tags") {
            for (unsigned long i = 0; i < std::stoul(value); ++i) {
                std::string tag = "t" + std::to_string(i);
                put(number(static_cast<uint32_t>(tag.size())) + tag);
            }
        } else if (word == "longtag") {
            put(number(static_cast<uint32_t>(std::stoul(value))) + std::string(std::stoul(value), 'a'));
        } else if (word == "reply") {
            if (!readRequest()) return 0;
            put(std::string(1, static_cast<char>(std::stoi(value))));
        } else if (word == "replies") {
            while (readRequest()) put(std::string(1, static_cast<char>(std::stoi(value))));
            return 0;
        } else if (word == "exit") {
            return std::stoi(value);
        } else if (word == "signal") {
            ::signal(std::stoi(value), SIG_DFL);
            ::raise(std::stoi(value));
        }
    }
    // End of script: wait for end of input, like a helper with nothing more to say.
    std::string rest;
    while (take(rest, 1)) rest.clear();
    return 0;
}
