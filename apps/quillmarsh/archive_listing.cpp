// The content listing: a table or one JSON document, written as the directory or index is scanned
// (tools::list_content).
#include "archive_listing.hpp"

#include <fmt/format.h>

#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::cli {

namespace {

// An archive's rows carry the label as the reader shows it (escaped); a DAT file's or directory's carry
// the namespace as given.
nlohmann::ordered_json entry_json(const tools::ContentListingRow& e, bool archive) {
  nlohmann::ordered_json row;
  row["namespace"] = archive ? label_json(e.namespace_) : nlohmann::ordered_json(e.namespace_);
  row["id"] = hex_id(e.id);
  row["type_id"] = hex_id(e.kind);
  row["size"] = e.size;
  row["stored_size"] = e.stored_size;
  row["compressed"] = e.compressed;
  return row;
}

}  // namespace

tl::expected<ListTotals, std::string> list_archive(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& namespace_, bool json,
                                                   std::FILE* out) {
  auto input = tools::open_content_or_archive(archive);
  if (!input) return tl::unexpected(input.error().to_string());

  const bool archive_rows = input->archive != nullptr;
  ListTotals totals;
  if (json) {
    print_to(out, "{{\n  \"archive\": {},\n  \"entries\": [", dump_json(archive.string(), -1));
  } else {
    print_to(out, "{:<20} {:<10} {:<10} {:>10} {:>10} {}\n", "NAMESPACE", "ID", "TYPE", "SIZE", "STORED", "COMPRESSED");
  }
  auto listed = tools::list_content(*input, namespace_, [&](const tools::ContentListingRow& e) {
    if (json) {
      print_to(out, "{}\n    {}", totals.entries == 0 ? "" : ",", dump_json(entry_json(e, archive_rows), -1));
    } else {
      print_to(out, "{:<20} {:<10} {:<10} {:>10} {:>10} {}\n", e.namespace_, hex_id(e.id), hex_id(e.kind), e.size,
               e.stored_size, e.compressed ? "yes" : "no");
    }
    ++totals.entries;
    totals.size += e.size;
    totals.stored_size += e.stored_size;
    totals.compressed += e.compressed ? 1 : 0;
    return true;
  });
  if (!listed) {
    // The document is begun: it ends with the error, so it still parses.
    if (json) {
      print_to(out, "{}],\n  \"error\": {}\n}}\n", totals.entries == 0 ? "" : "\n  ",
               dump_json(listed.error().to_string(), -1));
    }
    return tl::unexpected(listed.error().to_string());
  }

  if (json) {
    nlohmann::ordered_json t;
    t["entries"] = totals.entries;
    t["size"] = totals.size;
    t["stored_size"] = totals.stored_size;
    t["compressed"] = totals.compressed;
    print_to(out, "{}],\n  \"totals\": {}\n}}\n", totals.entries == 0 ? "" : "\n  ", dump_json(t, -1));
  } else {
    print_to(out, "{} entries, {} bytes, {} bytes stored, {} compressed\n", totals.entries, totals.size,
             totals.stored_size, totals.compressed);
  }
  return totals;
}

}  // namespace quillmarsh::cli
