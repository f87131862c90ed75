// demo [DIR]: the main job on a built-in default. Generates the synthetic content set under DIR, as
// the client's two DAT files (where a user starts) and as a content directory, then verifies the DAT
// files, packs them (full and micro), verifies and lists the bundle, writes the boot shard straight
// from the DAT files and exports the spells, and says what it made and where: on standard error, as
// every message (-q silences it); the demo has no data for standard output.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "archive_listing.hpp"
#include "commands.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "spell_document.hpp"

namespace quillmarsh::cli {

namespace {

// Filled in by the options that add_demo_command registers and read by run_demo. The initializers
// are the real defaults, used when an option is not given; the default_str texts in the help only
// repeat them.
struct DemoOptions {
  // Root of every output: the content directory, the two DAT files, the textures directory, both
  // .qma files, the listing, the shard and the spell JSON all go directly beneath it.
  std::filesystem::path dir = "out/demo";
  // Passed unchanged to the synthetic generator; the command line limits it to 1..1000, so it is
  // never 0 here.
  std::uint32_t scale = 1;
  // The help shows the default as "24301", which is this value written in decimal (0x5EED = 5·4096
  // + 14·256 + 14·16 + 13).
  std::uint64_t seed = 0x5EED;
};

int run_demo(const DemoOptions& options, const Globals& globals) {
  const std::filesystem::path& dir = options.dir;
  const std::filesystem::path content_dir = dir / "content";

  tools::SyntheticContentOptions generate;
  generate.seed = options.seed;
  generate.scale = options.scale;
  // The content is generated in memory once and written in both forms, so the content directory
  // and the DAT files hold the same files.
  const tools::SyntheticContent content = tools::generate_synthetic_content(generate);
  auto files = tools::write_synthetic_content(content, content_dir);
  if (!files) return fail(files.error());
  print_summary(
      globals,
      fmt::format("generated  {}: {} portal files, {} cell files (the 3 x 3 landblocks around 0xA9B4 and more), "
                  "a spell table of {} spells",
                  content_dir.string(), content.portal.size(), content.cell.size(), content.spells.spells.size()));
  // The returned portal_dat and cell_dat paths are the inputs of every later step; nothing after
  // this reads the content directory.
  auto dats = tools::write_synthetic_dat_files(content, dir);
  if (!dats) return fail(dats.error());
  print_summary(globals,
                fmt::format("generated  {} and {}: the same files as the client's DAT files (blocks scattered)",
                            dats->portal_dat.string(), dats->cell_dat.string()));
  // Each DAT file is reopened from disk, so the check covers what was written, not the in-memory
  // content. Every problem is printed before the count fails the demo, and the cell file is not
  // checked if the portal file fails.
  for (const auto& path : {dats->portal_dat, dats->cell_dat}) {
    auto container = dat::DatContainer::open(path);
    if (!container) return fail(fmt::format("{}: {}", path.string(), container.error().to_string()));
    const auto dat_problems = dat::verify_dat_container(*container);
    for (const auto& problem : dat_problems) print_error(problem);
    if (!dat_problems.empty()) return fail(fmt::format("{}: {} problems", path.string(), dat_problems.size()));
    print_summary(globals, fmt::format("verify     {}: ok", path.string()));
  }

  // A few of the sample textures as PNG pictures, to look at.
  const std::filesystem::path pictures_dir = dir / "textures";
  // The sample textures are read from the portal DAT file alone. The returned list of pictures is
  // what the summary joins with ", ".
  auto portal_source = tools::ContentSource::open({dats->portal_dat});
  if (!portal_source) return fail(portal_source.error());
  auto pictures = tools::write_sample_texture_pictures(*portal_source, pictures_dir);
  if (!pictures) return fail(pictures.error());
  print_summary(globals, fmt::format("textures   {}: {} sample textures as PNG pictures ({})", pictures_dir.string(),
                                     pictures->size(), fmt::join(*pictures, ", ")));

  tools::PackOptions pack;
  pack.output = dir / "bundle.qma";
  pack.inputs = {dats->portal_dat, dats->cell_dat};
  // A full-profile pack of both DAT files. Its result also carries the counts of motion tables and
  // setups that the summary reports.
  auto packed = tools::pack(pack);
  if (!packed) return fail(packed.error());
  print_summary(globals,
                fmt::format("pack       {}: {} entries, {} (eor/portal, eor/cell and the derived motion kinematics in "
                            "quillmarsh/core: {} motion tables, {} setups)",
                            pack.output.string(), packed->files_written, human_bytes(packed->bytes_out),
                            packed->kinematics_tables, packed->kinematics_setups));

  // Copying pack keeps the same inputs, the two DAT files, and changes only the output and the
  // profile. The micro archive is built from the DAT files again, not from bundle.qma.
  tools::PackOptions micro = pack;
  micro.output = dir / "micro.qma";
  micro.profile = tools::ConversionProfile::Micro;
  auto packed_micro = tools::pack(micro);
  if (!packed_micro) return fail(packed_micro.error());
  print_summary(globals,
                fmt::format("pack       {}: micro profile, {} entries (the essential tables and the kinematics), {}",
                            micro.output.string(), packed_micro->files_written, human_bytes(packed_micro->bytes_out)));

  // Only the full bundle is reopened and verified; micro.qma is written but not checked here.
  auto bundle = dat::QmaReader::open(pack.output);
  if (!bundle) return fail(fmt::format("{}: {}", pack.output.string(), bundle.error().to_string()));
  const auto problems = dat::verify_archive(*bundle);
  for (const auto& problem : problems) print_error(problem.to_string());
  if (!problems.empty()) return fail(fmt::format("{}: {} problems", pack.output.string(), problems.size()));
  print_summary(globals, fmt::format("verify     {}: ok, {} entries checked", pack.output.string(),
                                     bundle->header().entry_count));

  const std::filesystem::path listing = dir / "bundle-ls.txt";
  std::FILE* out = std::fopen(listing.c_str(), "w");
  if (out == nullptr) return fail(fmt::format("cannot write {}", listing.string()));
  auto listed = list_archive(pack.output, ListingOptions{}, out);
  // ferror must be read before fclose, because the stream cannot be queried once it is closed.
  const bool write_failed = std::ferror(out) != 0;  // a write that failed before the close
  // closed is true only if the close succeeded and no earlier write failed, so one flag covers
  // both ways of losing data.
  const bool closed = std::fclose(out) == 0 && !write_failed;
  // The listing error is tested only after fclose, so the FILE is closed on every path.
  if (!listed) return fail(listed.error());
  if (!closed) return fail(fmt::format("cannot write {}", listing.string()));
  print_summary(globals,
                fmt::format("ls         {}: {} entries, {} bytes stored for {} bytes of content, {} compressed",
                            listing.string(), listed->entries, listed->stored_size, listed->size, listed->compressed));

  tools::BootShardOptions shard;
  shard.output = dir / "boot.qma";
  // Straight from the DAT files; the bundle adds its derived core files.
  shard.bundles = {dats->portal_dat, dats->cell_dat, pack.output};
  auto sharded = tools::write_boot_shard(shard);
  if (!sharded) return fail(sharded.error());
  // The plural suffix depends on the core count alone: 1 gives "1 core file", while 0 or 2 give
  // "files".
  print_summary(
      globals,
      fmt::format(
          "shard      {}: {} of {} planned files for spawn 0xA9B4 from the DAT files ({} not in them), plus {} core "
          "file{}",
          shard.output->string(), sharded->written.size(), sharded->planned, sharded->missing.size(),
          sharded->core.size(), sharded->core.size() == 1 ? "" : "s"));

  SpellsOptions spells;
  // The export reads the portal DAT file directly, not the packed bundle.
  spells.source = dats->portal_dat;  // its binary spell table, file 0x0E00000E
  spells.preset = "minimal";
  auto exported = export_spell_document(spells);
  if (!exported) return fail(exported.error());
  const std::filesystem::path spells_out = dir / "spells-export.json";
  // Only the text of the export is written; the spell count goes to the summary.
  if (auto written = tools::write_file_atomically(spells_out, exported->text); !written) return fail(written.error());
  print_summary(globals,
                fmt::format("spells     {}: {} spells, minimal preset", spells_out.string(), exported->spells));

  print_summary(globals, fmt::format("demo finished: everything is in {}", dir.string()));
  return EXIT_OK;
}

}  // namespace

// The options live in a shared_ptr, so the values CLI11 parses land in the same object that the
// deferred runner reads later. The callback only stores runner, and run_demo runs after parsing
// has finished. globals is captured by reference and must outlive runner.
void add_demo_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* cmd = app.add_subcommand("demo",
                                     "Generate a synthetic content set and run pack, verify, ls, shard and "
                                     "spells on it");
  // default_str changes only what the help shows; the value used comes from DemoOptions.
  cmd->add_option("DIR", options->dir, "Where to put everything")->default_str("out/demo");
  cmd->add_option("--scale", options->scale, "Size of the content set (1: about 250 files)")
      ->check(CLI::Range(1, 1000))
      ->default_str("1");
  // A validator returns an empty string to accept and a message to reject. Text such as "-5" is
  // rejected with "a seed is not negative" before it reaches the unsigned field.
  cmd->add_option("--seed", options->seed, "Seed of the generator")
      ->check(CLI::Validator(
          [](std::string& text) { return text.starts_with('-') ? "a seed is not negative" : std::string(); }, "SEED"))
      ->default_str("24301");
  cmd->callback([options, &globals, &runner] { runner = [options, &globals] { return run_demo(*options, globals); }; });
}

}  // namespace quillmarsh::cli
