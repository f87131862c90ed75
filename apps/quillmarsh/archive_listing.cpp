// The content listing: a table or one JSON document, written as the directory or index is scanned
// (tools::list_content).
#include "archive_listing.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/content_kind.hpp"

namespace quillmarsh::cli {

namespace {

// An archive's rows carry the label as the reader shows it (escaped); a DAT file's or directory's carry
// the namespace as given.
nlohmann::ordered_json entry_json(const tools::ContentListingRow& e, bool archive) {
  // Keys are inserted in a fixed order, which ordered_json keeps in the output. The id and the
  // type are hex strings, the sizes are plain numbers, and "kind" is JSON null when the type id
  // has no known name.
  nlohmann::ordered_json row;
  row["namespace"] = archive ? label_json(e.namespace_) : nlohmann::ordered_json(e.namespace_);
  row["id"] = hex_id(e.id);
  row["type_id"] = hex_id(e.kind);
  row["size"] = e.size;
  row["stored_size"] = e.stored_size;
  row["compressed"] = e.compressed;
  const auto kind = tools::content_kind_name(e.kind);
  row["kind"] = kind ? nlohmann::ordered_json(std::string(*kind)) : nlohmann::ordered_json();
  return row;
}

// One block of counts is shared by the namespace rows, the kind rows and the final totals. Callers
// merge it with update() after their own key field, so that key comes first in each row.
nlohmann::ordered_json totals_json(const ListTotals& totals) {
  nlohmann::ordered_json t;
  t["entries"] = totals.entries;
  t["size"] = totals.size;
  t["stored_size"] = totals.stored_size;
  t["compressed"] = totals.compressed;
  return t;
}

// An unnamed type id shows as "-", the same placeholder the ratio uses for empty content.
std::string kind_text(std::uint32_t kind) { return std::string(tools::content_kind_name(kind).value_or("-")); }

// The stored bytes as a share of the content: "35.8%" (100% for what is stored uncompressed), "-" for
// no content.
std::string ratio_text(std::uint64_t stored, std::uint64_t size) {
  // Content of size 0 would divide by zero, so it shows "-". Stored bytes larger than the size
  // give more than 100%; for example, stored 1200 and size 1000 gives "120.0%".
  if (size == 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(stored) / static_cast<double>(size));
}

std::string size_text(std::uint64_t bytes, bool human) { return human ? human_bytes(bytes) : std::to_string(bytes); }

// The human form drops the word "bytes" because human_bytes carries its own unit. "compressed" is
// a count of entries, never a size.
std::string totals_line(const ListTotals& totals, bool human) {
  if (!human) {
    return fmt::format("{} entries, {} bytes, {} bytes stored, {} compressed\n", totals.entries, totals.size,
                       totals.stored_size, totals.compressed);
  }
  return fmt::format("{} entries, {}, {} stored, {} compressed\n", totals.entries, human_bytes(totals.size),
                     human_bytes(totals.stored_size), totals.compressed);
}

void print_summary_table(std::FILE* out, const tools::ListingSummary& summary, bool human) {
  const auto row = [&](std::string_view label, const ListTotals& t) {
    // Both sections use the same six column widths. A kind row packs the 10-wide hex id, a space
    // and the name into the 28-wide label (10 + 1 + 17), so it lines up under the TYPE and KIND
    // headers.
    print_to(out, "{:<28} {:>8} {:>10} {:>10} {:>6} {:>10}\n", label, t.entries, size_text(t.size, human),
             size_text(t.stored_size, human), ratio_text(t.stored_size, t.size), t.compressed);
  };
  print_to(out, "{:<28} {:>8} {:>10} {:>10} {:>6} {:>10}\n", "NAMESPACE", "ENTRIES", "SIZE", "STORED", "RATIO",
           "COMPRESSED");
  for (const auto& [label, t] : summary.namespaces) row(label, t);
  print_to(out, "\n{:<10} {:<17} {:>8} {:>10} {:>10} {:>6} {:>10}\n", "TYPE", "KIND", "ENTRIES", "SIZE", "STORED",
           "RATIO", "COMPRESSED");
  for (const auto& [kind, t] : summary.kinds) row(fmt::format("{:<10} {}", hex_id(kind), kind_text(kind)), t);
  // The totals line follows the kind rows directly, with no blank line between them.
  print_to(out, "{}", totals_line(summary.total, human));
}

void print_summary_json(std::FILE* out, const std::filesystem::path& archive, const tools::ListingSummary& summary,
                        bool archive_rows) {
  nlohmann::ordered_json doc;
  doc["archive"] = archive.string();
  doc["namespaces"] = nlohmann::ordered_json::array();
  for (const auto& [label, t] : summary.namespaces) {
    nlohmann::ordered_json row;
    // Only archive labels arrive escaped and need decoding back to text. Labels from a DAT file or
    // directory are written as they are.
    row["namespace"] = archive_rows ? label_json(label) : nlohmann::ordered_json(label);
    row.update(totals_json(t));
    doc["namespaces"].push_back(std::move(row));
  }
  doc["kinds"] = nlohmann::ordered_json::array();
  for (const auto& [kind, t] : summary.kinds) {
    nlohmann::ordered_json row;
    row["type_id"] = hex_id(kind);
    const auto name = tools::content_kind_name(kind);
    row["kind"] = name ? nlohmann::ordered_json(std::string(*name)) : nlohmann::ordered_json();
    row.update(totals_json(t));
    doc["kinds"].push_back(std::move(row));
  }
  doc["totals"] = totals_json(summary.total);
  // Unlike the row listing, the summary document is built whole and printed in one piece, with the
  // default indent of 2.
  print_to(out, "{}\n", dump_json(doc));
}

}  // namespace

tl::expected<ListTotals, std::string> list_archive(const std::filesystem::path& archive, const ListingOptions& options,
                                                   std::FILE* out) {
  auto input = tools::open_content_or_archive(archive);
  // On an open failure nothing has been written to `out` yet, in either text or JSON mode.
  if (!input) return tl::unexpected(input.error().to_string());
  // Only an archive input carries an archive reader. DAT files and content directories leave it
  // null.
  const bool archive_rows = input->archive != nullptr;

  if (options.summary) {
    // Nothing is printed before the whole listing is read: a failure leaves standard output empty.
    tools::ListingSummary summary;
    auto listed = tools::list_content(*input, options.filter, [&](const tools::ContentListingRow& e) {
      summary.add(e);
      // Returning true asks list_content to go on to the next row, so every selected row is
      // counted.
      return true;
    });
    if (!listed) return tl::unexpected(listed.error().to_string());
    if (options.json) {
      print_summary_json(out, archive, summary, archive_rows);
    } else {
      print_summary_table(out, summary, options.human_sizes);
    }
    return summary.total;
  }

  const bool json = options.json;
  const bool human = options.human_sizes;
  ListTotals totals;
  if (json) {
    // The JSON document is streamed: its head goes out before the scan, so rows appear as they are
    // read. "{{" is fmt's escape for a literal brace, and indent -1 gives compact single-line
    // JSON.
    print_to(out, "{{\n  \"archive\": {},\n  \"entries\": [", dump_json(archive.string(), -1));
  } else {
    print_to(out, "{:<20} {:<10} {:<10} {:<17} {:>10} {:>10} {:>6} {}\n", "NAMESPACE", "ID", "TYPE", "KIND", "SIZE",
             "STORED", "RATIO", "COMPRESSED");
  }
  auto listed = tools::list_content(*input, options.filter, [&](const tools::ContentListingRow& e) {
    if (json) {
      // totals.entries still counts only the rows printed before this one, because it is
      // incremented after printing. The first row therefore gets no comma; at the second, entries
      // is 1 and ",\n    {...}" is written.
      print_to(out, "{}\n    {}", totals.entries == 0 ? "" : ",", dump_json(entry_json(e, archive_rows), -1));
    } else {
      print_to(out, "{:<20} {:<10} {:<10} {:<17} {:>10} {:>10} {:>6} {}\n", e.namespace_, hex_id(e.id), hex_id(e.kind),
               kind_text(e.kind), size_text(e.size, human), size_text(e.stored_size, human),
               ratio_text(e.stored_size, e.size), e.compressed ? "yes" : "no");
    }
    // This must stay after the print above, or the first-row test would never see 0.
    totals.add(e);
    return true;
  });
  if (!listed) {
    // The document is begun: it ends with the error, so it still parses.
    if (json) {
      // With no rows the array closes as "[]" on the same line. Otherwise "]" goes on its own
      // line, indented two spaces.
      print_to(out, "{}],\n  \"error\": {}\n}}\n", totals.entries == 0 ? "" : "\n  ",
               dump_json(listed.error().to_string(), -1));
    }
    return tl::unexpected(listed.error().to_string());
  }

  if (json) {
    print_to(out, "{}],\n  \"totals\": {}\n}}\n", totals.entries == 0 ? "" : "\n  ",
             dump_json(totals_json(totals), -1));
  } else {
    print_to(out, "{}", totals_line(totals, human));
  }
  return totals;
}

}  // namespace quillmarsh::cli
