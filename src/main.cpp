// Start-up and shutdown of the archive, in this order and nothing else.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "api/illust_bulk.hpp"
#include "api/routes.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "app/flags.hpp"
#include "app/platform_console.hpp"
#include "app/platform_files.hpp"
#include "app/platform_process.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"
#include "archive/backup.hpp"
#include "archive/interrupted_work.hpp"
#include "archive/restore.hpp"
#include "http/abandon.hpp"
#include "http/embedded_files.hpp"
#include "http/file_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "jobs/daily_backup.hpp"
#include "jobs/thumbnail_filler.hpp"
#include "jobs/weekly_scrub.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"
#include "utils/illust_files.hpp"
#include "utils/reply.hpp"
#include "utils/temporary_files.hpp"

namespace fs = std::filesystem;
using namespace vistrelle;

namespace {

constexpr uint16_t kPort = 9090;

// Creates a directory when asking for its status fails; an existing file of that name is left
// alone, and the later steps that need the directory report the failure.
void ensureDirectory(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) {
    fs::create_directory(path, ec);
    fs::permissions(path, fs::perms(0755), ec);
  }
}

// How long the end of the process waits for its last log lines to reach standard error: long
// enough for any reader that is reading, short enough when nobody reads.
constexpr std::chrono::seconds kLogFlushLimit{3};

// Ends the process at once: work still running on other threads is cut off with it.
[[noreturn]] void exitNow(int status) {
  std::cout.flush();
  std::fflush(stdout);
  // Not fflush(nullptr): that would wait for standard error's lock, which a writer blocked on a
  // full pipe holds.
  app::FlushStandardError(kLogFlushLimit);
  app::EndProcess(status);
}

// The port cannot be bound, or serving failed: one log line, then status 1, closing nothing.
[[noreturn]] void exitWithLog(const std::string& error) {
  app::WriteStandardError(app::LogTimestamp() + ' ' + error + '\n');
  exitNow(1);
}

// Opens the store and brings its schema up to date; a failure ends start-up through the notice.
std::unique_ptr<store::Client> openStore(const app::DataLayout& data) {
  auto opened =
      store::Open("sqlite3", "file:" + data.database.generic_string() + "?cache=shared&_fk=1");
  if (!opened) utils::ShowErrorDialog("データベースとの接続に失敗しました。");
  std::unique_ptr<store::Client> client = std::move(*opened);
  if (auto migrated = client->Migrate(app::Context::Background()); !migrated) {
    app::WriteStandardError(migrated.error().Message() + '\n');
    (void)client->Close();
    utils::ShowErrorDialog("データベースの初期化に失敗しました。");
  }
  return client;
}

// A restore chosen on the backup page happens here, while nothing has the database open.
void restoreMarkedBackup(const app::DataLayout& data) {
  auto restored = archive::ApplyPendingRestore(data, archive::Clock::now());
  if (!restored) {
    app::WriteStandardError(app::LogTimestamp() +
                            " バックアップの復元に失敗しました: " + restored.error() + '\n');
    archive::NoteRestoreFailure(restored.error());
  } else if (*restored) {
    std::cout << "バックアップ " << **restored << " を復元しました。" << std::endl;
  }
}

// An import cut off by a stop is finished or undone, a bulk deletion's files removed, and the
// partial folders of backups and
// exports cut off are removed, before the images are tidied: the tidying would set an uncommitted
// import's images aside as the user's own.
void finishInterruptedWork(store::Client& client, const app::DataLayout& data,
                           similar::SimilarPictures& similar) {
  archive::RemoveInterruptedWork(data);
  auto log = [](const store::Result<std::vector<std::string>>& finished) {
    if (!finished) {
      app::WriteStandardError(app::LogTimestamp() + ' ' + finished.error().Message() + '\n');
      return;
    }
    for (const auto& line : *finished) {
      app::WriteStandardError(app::LogTimestamp() + ' ' + line + '\n');
    }
  };
  log(archive::FinishInterruptedImports(client, app::Context::Background(), data));
  // A bulk deletion's files, which the tidying would otherwise set aside as the user's.
  log(api::FinishInterruptedDeletions(client, app::Context::Background(), data, similar));
}

// A registration or deletion cut off by a crash may have left a temporary file, or an image and
// thumbnails whose record was never committed or is gone; nothing is serving yet, so all can be
// tidied safely.
void tidyIllustDirectory(store::Client& client, const app::DataLayout& data) {
  auto moved = utils::TidyIllustDirectory(client, app::Context::Background(), data.illusts,
                                          data.thumbs, data.unrecorded);
  if (!moved) {
    app::WriteStandardError(app::LogTimestamp() + ' ' + moved.error().Message() + '\n');
    utils::RemoveTemporaryFiles(data.illusts);
    utils::RemoveTemporaryFiles(data.thumbs);
    return;
  }
  for (const auto& line : *moved) app::WriteStandardError(app::LogTimestamp() + ' ' + line + '\n');
}

int run(int argc, char** argv) {
  // The name in the usage text, without the ".exe" that Windows programs carry.
  fs::path name = argc > 0 ? fs::path(argv[0]).filename() : "vistrelle";
  if (name.extension() == ".exe") name = name.stem();
  const std::string program = app::PathToUTF8(name);
  const auto commandLine =
      app::ParseCommandLine(program, std::vector<std::string>(argv + 1, argv + argc));
  if (commandLine.exit) {
    app::WriteStandardError(commandLine.message);
    exitNow(commandLine.exitStatus);
  }
  const app::Options& options = commandLine.options;

  std::cout << "\x1b[32mVistrelle v0.1.0(Preview.1)\x1b[0m" << std::endl;

  // The archive's data folder, in the working directory.
  const app::DataLayout data = app::DataLayout::At("data");
  if (options.reset) {
    std::error_code ignored;  // whatever cannot be deleted stays
    fs::remove_all(data.root, ignored);
  }
  ensureDirectory(data.root);
  // Before anything else in data/: a restore cut off between its renames is finished here.
  restoreMarkedBackup(data);
  ensureDirectory(data.illusts);
  ensureDirectory(data.thumbs);

  std::unique_ptr<store::Client> client = openStore(data);
  // The index is filled after the start-up work, from the table as that work left it.
  similar::SimilarPictures similar;
  finishInterruptedWork(*client, data, similar);
  tidyIllustDirectory(*client, data);
  if (auto loaded = similar.Load(*client, app::Context::Background()); !loaded) {
    // The searches find nothing until the pictures are stored again; the archive itself is whole.
    app::WriteStandardError(app::LogTimestamp() + " 似た画像の索引を読み込めませんでした: " +
                            loaded.error().Message() + '\n');
  }

  app::Context context;
  app::CaptureInterrupt(context);

  http::Router router;
  router.Handle("/", http::ServeEmbedded(http::EmbeddedFrontendFiles()));

  auto server = api::NewServer(router, options.allowExternalAccess);
  if (auto error = server->Listen(kPort); !error.empty()) exitWithLog(error);
  api::RegisterRoutes(router, *client, context, data, similar);
  server->Start(exitWithLog);

  const std::string url = "http://localhost:" + std::to_string(kPort);
  std::cout << "システムの初期化が完了しました。" << url << " にアクセスしてください。"
            << std::endl;
  if (!options.debug) app::OpenBrowser(url);

  jobs::DailyBackup dailyBackup(data, context);
  dailyBackup.Start();
  jobs::ThumbnailFiller thumbnailFiller(*client, context, {data.illusts, data.thumbs}, similar);
  thumbnailFiller.Start();
  jobs::WeeklyScrub weeklyScrub(*client, context, data);
  weeklyScrub.Start();

  context.Wait();

  server->Shutdown();
  // An import cut off here would be recovered at the next start, but a stop asked for by the user
  // lets it end: it stops at its next check, or finishes what it had begun to put in place.
  context.WaitForHolds();
  dailyBackup.Stop();
  thumbnailFiller.Stop();
  weeklyScrub.Stop();  // also waits for a scrub started from the page
  similar.WaitForGroupScan();
  app::ReleaseInterrupt();
  (void)client->Close();
  exitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  app::PrepareConsole();
  app::StartStandardErrorWriter();
  try {
    return run(argc, argv);
  } catch (const http::RequestAbandoned& e) {
    // A start-up step ended through the error notice.
    app::WriteStandardError(std::string(e.what()) + '\n');
    exitNow(2);
  }
}
