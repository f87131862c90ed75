// help [COMMAND]: the program's help, or a command's, the same text as `quillmarsh --help` and
// `quillmarsh COMMAND --help`.
#include "commands.hpp"

namespace quillmarsh::cli {

namespace {

int run_help(CLI::App& app, const std::optional<std::string>& name) {
  if (!name) {
    app.clear();  // forget that `help` was chosen, or the program's help would be help's own
    write_text(stdout, app.help());
    return EXIT_OK;
  }
  const CLI::App* command = find_subcommand(app, *name);
  if (command == nullptr) {
    print_error(unknown_subcommand_message(app, *name));
    print_note("run 'quillmarsh help' for the list of subcommands");
    return EXIT_USAGE;
  }
  // As CLI11 shows a chosen subcommand's help: the program's name before the command's.
  write_text(stdout, command->help(app.get_name()));
  return EXIT_OK;
}

}  // namespace

void add_help_command(CLI::App& app, const Globals& /*globals*/, Runner& runner) {
  auto name = std::make_shared<std::optional<std::string>>();
  CLI::App* cmd = app.add_subcommand("help", "Show the help of the program, or of COMMAND");
  cmd->add_option("COMMAND", *name, "A subcommand");
  cmd->callback([name, &app, &runner] { runner = [name, &app] { return run_help(app, *name); }; });
}

}  // namespace quillmarsh::cli
