#include "language/object_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/options.h"  // the case mode constants
#include "base/report.h"
#include "base/scene_error.h"
#include "geometry/object.h"
#include "geometry/record_pool.h"
#include "geometry/shared_vertices.h"
#include "language/parse_object.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "platform/stream_read.h"  // how often a wait checks the keyboard
#include "render/frame.h"
#include "render/light_source.h"
#include "textures/texture.h"

namespace zeltra {

namespace {

// --- The look through the text ---

enum ScanClass : unsigned char {
    SCAN_OTHER,
    SCAN_BLANK,
    SCAN_NEWLINE,
    SCAN_IGNORED,
    SCAN_LETTER,
    SCAN_DIGIT,
    SCAN_SLASH,
    SCAN_QUOTE,
    SCAN_OPEN,
    SCAN_CLOSE,
};

struct ScanTable {
    std::array<ScanClass, 256> kind{};
    // Inside a statement only these matter: everything else is passed over in one loop.
    std::array<bool, 256> stops_body{};
    constexpr ScanTable() {
        for (ScanClass& k : kind) k = SCAN_OTHER;
        for (unsigned char c : std::string_view(" \t\v\f\r")) kind[c] = SCAN_BLANK;
        kind['\n'] = SCAN_NEWLINE;
        // What the scanner passes over without a token.
        kind[0] = kind[26] = kind['#'] = kind[';'] = SCAN_IGNORED;
        for (int c = 'a'; c <= 'z'; ++c) kind[c] = kind[c - 'a' + 'A'] = SCAN_LETTER;
        kind['_'] = SCAN_LETTER;
        for (int c = '0'; c <= '9'; ++c) kind[c] = SCAN_DIGIT;
        kind['/'] = SCAN_SLASH;
        kind['"'] = SCAN_QUOTE;
        kind['{'] = SCAN_OPEN;
        kind['}'] = SCAN_CLOSE;
        for (unsigned char c : std::string_view("\n/\"{}")) stops_body[c] = true;
    }
};
constexpr ScanTable SCAN;

// The longest word the scanner takes (one more character is an error).
constexpr std::size_t LONGEST_WORD = TOKEN_TEXT_CAPACITY - 2;

bool has_case_mode_prefix(std::string_view word) {
    constexpr std::string_view prefix = "case_sensitive_";
    if (word.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = word[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

// The first character from i on that the body of a statement must look at, or size. The look
// runs on the thread that hands the parts out while the others read them, so it must keep ahead
// of all of them: sixteen characters are compared at once where the processor can.
std::size_t next_stop(const unsigned char* text, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i braces = _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close));
        const __m128i others = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                            _mm_cmpeq_epi8(v, newline));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(braces, others)));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (i < size && !SCAN.stops_body[text[i]]) ++i;
    return i;
}

// A cursor through the text that counts line ends as the scanner does: not inside strings.
class TextCursor {
  public:
    TextCursor(const unsigned char* text, std::size_t size) : text_(text), size_(size) {}

    std::size_t at() const { return i_; }
    int lines() const { return lines_; }
    unsigned char peek() const { return text_[i_]; }

    // Blanks, ignored characters and comments. False when the text ends before anything else.
    bool skip_space() {
        while (i_ < size_) {
            switch (SCAN.kind[text_[i_]]) {
                case SCAN_NEWLINE:
                    ++lines_;
                    [[fallthrough]];
                case SCAN_BLANK:
                case SCAN_IGNORED:
                    ++i_;
                    break;
                case SCAN_SLASH:
                    if (i_ + 1 >= size_) return false;
                    if (text_[i_ + 1] != '/' && text_[i_ + 1] != '*') return true;
                    if (!skip_comment()) return false;
                    break;
                default:
                    return true;
            }
        }
        return false;
    }

    // At a slash that opens a comment: past the comment. False when the text ends inside it.
    bool skip_comment() {
        if (text_[i_ + 1] == '/') {
            const void* end = std::memchr(text_ + i_ + 2, '\n', size_ - i_ - 2);
            if (!end) return false;
            i_ = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - text_) + 1;
            ++lines_;
            return true;
        }
        // Block comments nest, and a mark's second character is looked at again when it does
        // not complete the mark, as the scanner does.
        i_ += 2;
        for (int depth = 1; depth > 0;) {
            if (i_ >= size_) return false;
            const unsigned char c = text_[i_++];
            if (c == '\n') {
                ++lines_;
            } else if (c == '*' || c == '/') {
                if (i_ >= size_) return false;
                const unsigned char next = text_[i_++];
                if (c == '*' && next == '/') {
                    --depth;
                } else if (c == '/' && next == '*') {
                    ++depth;
                } else {
                    --i_;
                }
            }
        }
        return true;
    }

    // A word at the cursor; false when the text ends inside it.
    bool word(std::string_view& out) {
        const std::size_t start = i_;
        while (i_ < size_ && (SCAN.kind[text_[i_]] == SCAN_LETTER || SCAN.kind[text_[i_]] == SCAN_DIGIT))
            ++i_;
        if (i_ >= size_) return false;
        out = {reinterpret_cast<const char*>(text_ + start), i_ - start};
        return true;
    }

    // After the opening brace of a statement: to just past the brace that closes it.
    StatementScan body() {
        ++i_;
        for (int depth = 1;;) {
            i_ = next_stop(text_, i_, size_);
            if (i_ >= size_) return StatementScan::MORE;
            switch (text_[i_]) {
                case '\n':
                    ++lines_;
                    ++i_;
                    break;
                case '{':
                    ++depth;
                    ++i_;
                    break;
                case '}':
                    ++i_;
                    if (--depth == 0) return StatementScan::OBJECT;
                    break;
                case '"': {
                    // Strings hold no escapes; the line ends inside one are not counted.
                    const void* end = std::memchr(text_ + i_ + 1, '"', size_ - i_ - 1);
                    if (!end) return StatementScan::MORE;
                    i_ = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - text_) + 1;
                    break;
                }
                default:  // a slash
                    if (i_ + 1 >= size_) return StatementScan::MORE;
                    if (text_[i_ + 1] == '/' || text_[i_ + 1] == '*') {
                        if (!skip_comment()) return StatementScan::MORE;
                    } else {
                        ++i_;
                    }
                    break;
            }
        }
    }

  private:
    const unsigned char* text_;
    std::size_t size_;
    std::size_t i_ = 0;
    int lines_ = 0;
};

}  // namespace

ScannedStatement scan_statement(const unsigned char* text, std::size_t size, int case_mode) {
    LastWord last;
    return scan_statement(text, size, case_mode, last);
}

ScannedStatement scan_statement(const unsigned char* text, std::size_t size, int case_mode, LastWord& last) {
    TextCursor cursor(text, size);
    const ScannedStatement more{StatementScan::MORE, 0, 0};
    const ScannedStatement other{StatementScan::OTHER, 0, 0};
    if (!cursor.skip_space()) return more;
    if (SCAN.kind[cursor.peek()] != SCAN_LETTER) return other;
    std::string_view word;
    if (!cursor.word(word)) return more;
    // A word the scanner refuses, one that changes the case mode, or any word but those that
    // begin an object: the statement is read in turn.
    if (word.size() > LONGEST_WORD || has_case_mode_prefix(word)) return other;
    // Long runs repeat one word: it is looked up once.
    if (word != std::string_view(last.text.data(), last.length)) {
        std::copy(word.begin(), word.end(), last.text.begin());
        last.length = word.size();
        last.object = starts_object_statement(find_reserved_word(word, case_mode != CASE_MODE_YES));
    }
    if (!last.object) return other;
    if (!cursor.skip_space()) return more;
    if (SCAN.kind[cursor.peek()] != SCAN_OPEN) return other;
    if (cursor.body() == StatementScan::MORE) return more;
    return {StatementScan::OBJECT, cursor.at(), cursor.lines()};
}

namespace {

// --- Parts and the threads that read them ---

// What reading a part gave.
struct PartResult {
    // Every statement was read as the look through the text found it, with nothing that only the
    // reading in turn can do. Otherwise nothing below counts.
    bool complete = false;
    std::unique_ptr<Object> objects;  // newest first, as the frame keeps them
    Object* last_object = nullptr;    // the oldest
    LightSource* light_sources = nullptr;
    std::vector<std::unique_ptr<Texture, TextureListOwner>> shared_textures;
    std::vector<OutputKeeper::Piece> output;  // marked with the tokens read before each piece
    long long tokens = 0;
    long long ignored = 0;
};

// Whole statements of the run, in a copy of their text.
struct Part {
    std::vector<unsigned char> text;
    std::vector<std::size_t> ends;  // where in text each statement ends
    long long offset = 0;           // of the text's first byte in the scene file
    int line = 0;                   // the line the text starts on
    int end_line = 0;               // the line it ends on
    PartResult result;
};

// Threads that read the parts handed to them, each part whole, in any order.
class PartReaders {
  public:
    PartReaders(unsigned wanted, std::function<void(Part&)> read)
        : read_(std::move(read)), vertices_(installed_vertex_store()) {
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~PartReaders() { stop(); }
    PartReaders(const PartReaders&) = delete;
    PartReaders& operator=(const PartReaders&) = delete;

    void hand_out(Part* part) {
        if (threads_.empty()) {
            // No thread could be started: the part is read here.
            read_(*part);
            done_.push_back(part);
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(part);
        }
        work_ready_.notify_one();
    }

    // Waits for the part; a part that takes long (one very long statement) leaves the keyboard
    // checked here meanwhile, as often as a reading that waits on its file checks it.
    void wait_until_read(const Part* part, UserAbortCheck check) {
        const auto read = [this, part] {
            for (const Part* done : done_)
                if (done == part) return true;
            return false;
        };
        std::unique_lock lock(mutex_);
        while (!part_read_.wait_for(lock, std::chrono::milliseconds(STREAM_WAIT_STEP_MS), read)) {
            if (!check) continue;
            lock.unlock();
            check(0);
            lock.lock();
        }
        std::erase(done_, part);
    }

    // Parts not started are left; those being read are finished first.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        work_ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

  private:
    void work() {
        // The triangles of a mesh hold each vertex they meet at once: in the store of the whole
        // reading, which every thread shares, or else among the parts this thread reads.
        const std::unique_ptr<ScopedVertexStore> vertices =
            vertices_ != nullptr && vertices_->for_threads() ? std::make_unique<ScopedVertexStore>(*vertices_)
                                                             : std::make_unique<ScopedVertexStore>();
        // Its records are made without waiting for the other threads' most of the time.
        const RecordCache records;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            Part* part = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            read_(*part);
            lock.lock();
            done_.push_back(part);
            part_read_.notify_all();
        }
    }

    std::function<void(Part&)> read_;
    VertexStore* const vertices_;  // the reading thread's, which these threads join when they may
    std::mutex mutex_;
    std::condition_variable work_ready_, part_read_;
    std::deque<Part*> waiting_;
    std::vector<const Part*> done_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The statements of a part, each checked to end where the look through the text found it ending.
void read_part_statements(Parser& reader, const Part& part, PartResult& result) {
    for (const std::size_t end : part.ends) {
        next_token(reader);
        if (!starts_object_statement(reader.token.id)) throw NeedsReadingInOrder{};
        push_back_token(reader);
        add_top_level_object(reader);
        const long long closing_brace = part.offset + static_cast<long long>(end) - 1;
        if (reader.token.pushed_back || reader.location.offset != closing_brace) throw NeedsReadingInOrder{};
        if (!result.last_object && reader.frame->objects) {
            Object* last = reader.frame->objects.get();
            while (last->next) last = last->next.get();
            result.last_object = last;
        }
    }
    next_token(reader);
    if (reader.token.id != TOKEN_END_OF_FILE) throw NeedsReadingInOrder{};
}

// Reads a part with a parser of its own on this thread. The whole scene's parser is only read.
void read_part(const Parser& whole, const ParseSettings& settings, const std::string& file_name, Part& part) {
    PartResult& result = part.result;
    try {
        Parser reader(settings);
        reader.whole_scene = &whole;
        reader.picture_cache = whole.picture_cache;
        reader.language_version = whole.language_version;
        reader.case_mode = whole.case_mode;
        ScannerState& s = reader.scanner;
        SourceFile& file = s.files[0];
        file.stream.open_text(part.text.data(), part.text.size(), part.offset);
        file.name = file_name;
        file.line = part.line;
        file.serial = s.next_serial = 1;
        s.top = 0;
        s.counts_only = true;
        s.token_file_serial = file.serial;
        reader.token.file_name = file_name;
        reader.location.file_name = file_name;
        reader.location.line = part.line;
        reader.frame = std::make_unique<Frame>();
        // A copy of the default texture of its own, so that the threads do not all count their
        // holds on one list; its objects share it as they would share the original.
        reader.default_texture.reset(clone_textures(whole.default_texture.get()));
        {
            // An error leaves the part with its message kept here and nothing closed: the part is
            // read again in turn, which reports it.
            const DeferredClose deferred;
            const ScopedWarningSink sink(reader);
            OutputKeeper capture(&s.tokens_counted);
            try {
                read_part_statements(reader, part, result);
                result.complete = true;
            } catch (...) {
                result.complete = false;
            }
            result.output = capture.take();
        }
        result.tokens = s.tokens_counted;
        result.ignored = s.ignored_counted;
        if (result.complete) {
            Frame& f = *reader.frame;
            result.objects = std::move(f.objects);
            result.light_sources = f.light_sources;
            result.shared_textures = std::move(f.shared_textures);
        } else {
            result.last_object = nullptr;
        }
        // What only the reading needed goes on this thread: the objects keep their textures.
        reader.texture_pool.clear();
        reader.default_texture.reset();
        reader.part_textures.clear();
    } catch (...) {
        result.complete = false;
    }
}

// The objects, light sources and messages of a part join the scene after everything before it:
// each message is printed after the progress dots of the tokens read before it.
void take_part_over(Parser& p, Part& part) {
    PartResult& r = part.result;
    long long counted = 0;
    for (const OutputKeeper::Piece& piece : r.output) {
        count_read_elsewhere(p, piece.mark - counted, 0);
        counted = piece.mark;
        print_piece(piece);
    }
    count_read_elsewhere(p, r.tokens - counted, r.ignored);
    Frame& f = *p.frame;
    if (r.objects) {
        r.last_object->next = std::move(f.objects);
        f.objects = std::move(r.objects);
    }
    if (r.light_sources) {
        LightSource* last = r.light_sources;
        while (last->next_light_source) last = last->next_light_source;
        last->next_light_source = f.light_sources;
        f.light_sources = r.light_sources;
    }
    for (auto& texture : r.shared_textures) f.shared_textures.push_back(std::move(texture));
}

// A statement longer than this is read in turn rather than held in memory whole.
constexpr std::size_t LONGEST_STATEMENT = std::size_t{16} << 20;
// The file is read ahead in pieces of this size.
constexpr std::size_t READ_AHEAD_BYTES = std::size_t{1} << 20;

// Cuts the run at the current place of the stream into parts, taking each part's text from it.
class RunCutter {
  public:
    RunCutter(SourceStream& stream, int line, int case_mode, std::size_t part_bytes)
        : stream_(stream),
          offset_(stream.offset()),
          line_(line),
          case_mode_(case_mode),
          part_bytes_(part_bytes) {}

    bool stopped() const { return stopped_; }
    int line() const { return line_; }

    // The next part: whole statements, at least part_bytes of them unless the run
    // ends first (then the part may have none).
    void cut(Part& part) {
        part.offset = offset_;
        part.line = line_;
        // The statements found in the buffer, copied into the part at once.
        std::size_t taken = 0;
        const auto copy_taken = [&] {
            std::size_t count = 0;
            const unsigned char* text = stream_.buffered(count);
            part.text.insert(part.text.end(), text, text + taken);
            stream_.skip(taken);
            taken = 0;
        };
        while (!stopped_ && part.text.size() + taken < part_bytes_) {
            std::size_t count = 0;
            const unsigned char* text = stream_.buffered(count);
            const ScannedStatement statement =
                scan_statement(text + taken, count - taken, case_mode_, last_word_);
            if (statement.kind == StatementScan::MORE) {
                copy_taken();
                stream_.buffered(count);
                if (count >= LONGEST_STATEMENT || stream_.read_ahead(count + READ_AHEAD_BYTES) == count)
                    stopped_ = true;
                continue;
            }
            if (statement.kind == StatementScan::OTHER) {
                stopped_ = true;
                break;
            }
            taken += statement.length;
            part.ends.push_back(part.text.size() + taken);
            offset_ += static_cast<long long>(statement.length);
            line_ += statement.lines;
        }
        copy_taken();
        part.end_line = line_;
    }

  private:
    SourceStream& stream_;
    long long offset_;
    int line_;
    const int case_mode_;
    const std::size_t part_bytes_;
    bool stopped_ = false;
    LastWord last_word_;
};

}  // namespace

bool read_object_run(Parser& p) {
    ScannerState& s = p.scanner;
    if (p.settings.threads < 2 || p.whole_scene || s.top != 0 || p.token.pushed_back || p.token.at_end)
        return false;
    SourceFile& file = s.file();
    SourceStream& stream = file.stream;
    // Only a regular file can be read ahead without waiting on what comes later.
    if (!stream.reads_regular_file() || stream.offset() < p.parts_from) return false;

    const std::size_t part_bytes = std::max<std::size_t>(p.settings.run_part_bytes, 1);
    RunCutter cutter(stream, file.line, p.case_mode, part_bytes);
    std::deque<std::unique_ptr<Part>> parts;  // handed out and not yet taken over, in file order
    parts.push_back(std::make_unique<Part>());
    cutter.cut(*parts.front());
    if (parts.front()->text.size() < part_bytes) {
        // Too short to be worth threads: read in turn, and not looked at again until the reading
        // has passed the statement that ended it.
        const Part& part = *parts.front();
        stream.give_back(part.text.data(), part.text.size());
        p.parts_from = part.offset + static_cast<long long>(part.text.size()) + 1;
        return false;
    }

    ParseSettings settings = p.settings;
    settings.user_abort_check = nullptr;
    settings.threads = 1;
    const std::string file_name = file.name;
    const Parser& whole = p;
    PartReaders readers(p.settings.threads, [&whole, &settings, &file_name](Part& part) {
        read_part(whole, settings, file_name, part);
    });
    readers.hand_out(parts.front().get());
    // Enough parts ahead to keep every thread busy while this one takes parts over.
    const std::size_t most_ahead = std::size_t{4} * p.settings.threads;
    while (!parts.empty()) {
        while (!cutter.stopped() && parts.size() < most_ahead) {
            auto part = std::make_unique<Part>();
            cutter.cut(*part);
            if (part->ends.empty()) break;
            parts.push_back(std::move(part));
            readers.hand_out(parts.back().get());
        }
        Part& next = *parts.front();
        readers.wait_until_read(&next, p.settings.user_abort_check);
        if (!next.result.complete) {
            // This part and every one after it are read again, in turn; the run may start again
            // once the reading has passed this part.
            readers.stop();
            std::vector<unsigned char> text;
            for (const auto& part : parts) text.insert(text.end(), part->text.begin(), part->text.end());
            stream.give_back(text.data(), text.size());
            file.line = next.line;
            p.parts_from = next.offset + static_cast<long long>(next.text.size());
            return true;
        }
        take_part_over(p, next);
        p.statements_read_in_parts += next.ends.size();
        parts.pop_front();
    }
    file.line = cutter.line();
    return true;
}

}  // namespace zeltra
