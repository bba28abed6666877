// Placing printable text: grapheme grouping, wrapping, wide clusters, insert mode and the ASCII
// fast path.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "term/state/state.h"

namespace tarvic::term {

void State::print(std::uint8_t byte) {
    if (m_graphemes.push(byte)) print_cluster(m_graphemes.completed());
}

void State::print_utf8(std::string_view run) {
    // Clusters of one code point are gathered and written a row-span at a time; before any other
    // cluster, or a stretch of ASCII long enough for its own fast path, those gathered go first.
    std::array<SimpleCluster, 64> gathered;
    std::size_t count = 0;
    auto place_gathered = [&] {
        place_simple(std::span<const SimpleCluster>(gathered.data(), count));
        count = 0;
    };
    auto take = [&](const ClusterView& done) {
        if (done.code_point != 0 && done.width != 0) {
            gathered[count++] = SimpleCluster{done.code_point, done.width};
            if (count == gathered.size()) place_gathered();
        } else {
            place_gathered();
            print_cluster(done);
        }
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.data());
    const std::size_t size = run.size();
    std::size_t i = 0;
    while (i < size) {
        if (m_graphemes.plain_pending()) {
            std::size_t taken = 0;
            i = m_graphemes.push_plain_run(bytes, size, i, gathered.data() + count,
                                           gathered.size() - count, taken);
            count += taken;
            if (count == gathered.size()) place_gathered();
            if (taken > 0) continue;
        }
        if (m_graphemes.has_pending_bytes()) {
            // The rest of a sequence that an earlier run cut, byte by byte.
            if (m_graphemes.push(bytes[i++])) take(m_graphemes.completed());
            continue;
        }
        char32_t cp;
        std::uint8_t properties;
        if (bytes[i] < 0x80) {
            std::size_t end = i + 1;
            while (end < size && bytes[end] < 0x80) ++end;
            if (end - i >= ASCII_STRETCH) {
                place_gathered();
                print_ascii(run.substr(i, end - i));
                i = end;
                continue;
            }
            cp = bytes[i++];
            properties = unicode::PRINTABLE_ASCII;
        } else {
            const int len = utf8::valid_length(bytes + i, size - i);
            if (len == 0) {
                // A sequence cut by the end of the run or broken goes byte by byte.
                if (m_graphemes.push(bytes[i++])) take(m_graphemes.completed());
                continue;
            }
            cp = utf8::decode_complete(bytes + i, len);
            i += static_cast<std::size_t>(len);
            properties = unicode::properties(cp);
        }
        SimpleCluster done;
        switch (m_graphemes.push_plain(cp, properties, done)) {
            case GraphemeBuffer::Plain::Completed:
                gathered[count++] = done;
                if (count == gathered.size()) place_gathered();
                continue;
            case GraphemeBuffer::Plain::Pending:
                continue;
            case GraphemeBuffer::Plain::NotTaken:
                break;
        }
        if (m_graphemes.push_code_point(cp, properties)) take(m_graphemes.completed());
    }
    place_gathered();
}

void State::flush_cluster() {
    if (!m_graphemes.take_pending()) return;
    const ClusterView& done = m_graphemes.completed();
    if (done.text.size() == 1 && static_cast<std::uint8_t>(done.text[0]) < 0x80) {
        // The last byte of a run of text, nearly always.
        place_ascii(done.text);
    } else {
        print_cluster(done);
    }
}

void State::print_ascii(std::string_view run) {
    // Printable ASCII never joins printable ASCII, so every byte of the run completes the
    // cluster before it, and the last one stays pending. The first byte may still join a
    // pending cluster (or end a broken UTF-8 sequence), so with one pending it takes the
    // ordinary path.
    if (m_graphemes.empty()) {
        place_ascii(run.substr(0, run.size() - 1));
    } else {
        print(static_cast<std::uint8_t>(run.front()));
        if (run.size() == 1) return;
        flush_cluster();
        place_ascii(run.substr(1, run.size() - 2));
    }
    print(static_cast<std::uint8_t>(run.back()));
}

// Narrow cells written a row-span at a time, with the same result as print_cluster per byte.
void State::place_ascii(std::string_view run) {
    if (run.empty()) return;
    if (modes.insert_mode || m_cursor.row >= m_screen.rows()) {
        for (char c : run) print_cluster({std::string_view(&c, 1), 1});
        return;
    }
    const std::uint16_t cols = m_screen.cols();
    Attrs attrs = m_pen;
    attrs.hyperlink = active_link;
    const Attrs blank_attrs = blank();
    remember_printed(run.substr(run.size() - 1), 1);
    while (!run.empty()) {
        if (m_cursor.pending_wrap) wrap_to_next_row();
        std::size_t room = cols - m_cursor.col;
        if (!modes.autowrap && run.size() > room) {
            // Without autowrap every byte past the edge lands in the last column, where only
            // the last of them stays.
            std::string tail(run.substr(0, room - 1));
            tail += run.back();
            run = {};
            m_screen.scrub_wide_partners(m_cursor.row, m_cursor.col,
                                         static_cast<std::uint16_t>(tail.size()), blank_attrs);
            m_screen.put_ascii(m_cursor.row, m_cursor.col, tail, attrs);
            m_cursor.col = static_cast<std::uint16_t>(cols - 1);
            break;
        }
        std::size_t take = std::min(room, run.size());
        m_screen.scrub_wide_partners(m_cursor.row, m_cursor.col, static_cast<std::uint16_t>(take),
                                     blank_attrs);
        m_screen.put_ascii(m_cursor.row, m_cursor.col, run.substr(0, take), attrs);
        run.remove_prefix(take);
        if (m_cursor.col + take < cols) {
            m_cursor.col = static_cast<std::uint16_t>(m_cursor.col + take);
        } else {
            m_cursor.col = static_cast<std::uint16_t>(cols - 1);
            m_cursor.pending_wrap = modes.autowrap;
        }
    }
}

// Clusters of one code point written a row-span at a time, with the same result as print_cluster
// for each.
void State::place_simple(std::span<const SimpleCluster> clusters) {
    if (clusters.empty()) return;
    const std::uint16_t cols = m_screen.cols();
    if (modes.insert_mode || !modes.autowrap || cols < 2 || m_cursor.row >= m_screen.rows()) {
        for (const SimpleCluster& c : clusters) {
            char text[4];
            print_cluster(
                {std::string_view(text, utf8::encode(c.code_point, text)), c.width, c.code_point});
        }
        return;
    }
    Attrs attrs = m_pen;
    attrs.hyperlink = active_link;
    const Attrs blank_attrs = blank();
    char last[4];
    std::string_view last_text(last, utf8::encode(clusters.back().code_point, last));
    remember_printed(last_text, clusters.back().width);
    while (!clusters.empty()) {
        if (m_cursor.pending_wrap) wrap_to_next_row();
        // The clusters that fit on the row from the cursor on.
        const SimplePlaced placed =
            m_screen.put_simple(m_cursor.row, m_cursor.col, clusters, attrs, blank_attrs);
        if (placed.end < cols) {
            m_cursor.col = static_cast<std::uint16_t>(placed.end);
        } else {
            // On the last cluster placed, whose wrap is pending.
            m_cursor.col =
                static_cast<std::uint16_t>(placed.end - clusters[placed.count - 1].width);
            m_cursor.pending_wrap = true;
        }
        clusters = clusters.subspan(placed.count);
        if (!clusters.empty() && !m_cursor.pending_wrap) {
            // A wide cluster at the last column: the column is blanked and the cluster wraps.
            m_screen.scrub_wide_partners(m_cursor.row, m_cursor.col, 1, blank_attrs);
            m_screen.put_cell(m_cursor.row, m_cursor.col, " ", blank_attrs, 1);
            wrap_to_next_row();
        }
    }
}

// The cluster a repeat (REP) prints again, kept in storage that is reused.
void State::remember_printed(std::string_view text, std::uint8_t width) {
    if (m_last_printed) {
        m_last_printed->text.assign(text);
        m_last_printed->width = width;
    } else {
        m_last_printed = Cluster{std::string(text), width};
    }
}

// Leaves a full row: marks it soft-wrapped and moves to column 0 of the next row, scrolling
// the region at its bottom.
void State::wrap_to_next_row() {
    if (m_cursor.row < m_screen.rows()) {
        m_screen.touch(m_cursor.row);
        m_screen.line(m_cursor.row).set_wrapped(true);
    }
    m_cursor.col = 0;
    if (m_cursor.row < m_screen.scroll_bottom()) {
        ++m_cursor.row;
    } else {
        m_screen.scroll_up_n(1, blank());
    }
    m_cursor.pending_wrap = false;
}

void State::append_to_left_cell(std::string_view text) {
    if (m_cursor.col == 0) return;
    auto col = static_cast<std::uint16_t>(m_cursor.col - 1);
    // Left of the cursor is the second half of a wide character: the text joins the character's
    // own cell, and the continuation cell stays empty.
    if (col > 0 && m_screen.cell(m_cursor.row, col).width == 0 &&
        m_screen.cell(m_cursor.row, col - 1).width == 2) {
        --col;
    }
    Cell cell = m_screen.cell(m_cursor.row, col);
    // A cluster is capped; the characters that no longer fit are dropped.
    std::size_t fits = 0;
    while (fits < text.size()) {
        std::size_t next = fits + 1;
        while (next < text.size() && (static_cast<std::uint8_t>(text[next]) & 0xC0) == 0x80) ++next;
        if (cell.text.size() + next > MAX_CLUSTER_BYTES) break;
        fits = next;
    }
    if (fits == 0) return;
    cell.text.append(text.substr(0, fits));
    m_screen.put_cell(m_cursor.row, col, cell);
}

void State::print_cluster(const ClusterView& cluster) {
    const std::string_view text = cluster.text;
    const std::uint8_t width = cluster.width;
    if (width == 0) {
        append_to_left_cell(text);
        return;
    }
    const std::uint16_t cols = m_screen.cols();
    const std::uint16_t rows = m_screen.rows();
    if (cols == 0 || rows == 0) return;
    if (width == 2 && cols < 2) return;  // a wide cluster can never fit
    if (m_cursor.pending_wrap) wrap_to_next_row();
    if (modes.insert_mode && m_cursor.row < rows) {
        std::uint64_t stamp = m_screen.bump();
        m_screen.line(m_cursor.row).insert_blanks(m_cursor.col, width, blank(), stamp);
    }
    remember_printed(text, width);
    Attrs attrs = m_pen;
    attrs.hyperlink = active_link;
    if (width == 1) {
        m_screen.put_cluster(m_cursor.row, m_cursor.col, cluster, attrs, blank());
        if (m_cursor.col + 1 < cols) {
            ++m_cursor.col;
        } else {
            m_cursor.pending_wrap = modes.autowrap;
        }
        return;
    }
    if (m_cursor.col + 1 >= cols) {
        if (!modes.autowrap) return;
        m_screen.scrub_wide_partners(m_cursor.row, m_cursor.col, 1, blank());
        m_screen.put_cell(m_cursor.row, m_cursor.col, " ", blank(), 1);
        wrap_to_next_row();
    }
    m_screen.put_cluster(m_cursor.row, m_cursor.col, cluster, attrs, blank());
    if (m_cursor.col + 2 < cols) {
        m_cursor.col = static_cast<std::uint16_t>(m_cursor.col + 2);
    } else {
        m_cursor.pending_wrap = modes.autowrap;
    }
}

}  // namespace tarvic::term
