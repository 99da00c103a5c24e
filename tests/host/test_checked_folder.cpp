// A path checked against the scope, then a folder on it swapped for a link to a denied folder
// before the operation runs (as another process of the same user could, with RENAME_EXCHANGE):
// the operation must fail and leave the denied folder untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "host_test_support.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/checked_folder.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/scope.hpp"

using namespace vm::host;
namespace fs = std::filesystem;

namespace {

// Races a folder swap against operations that act on paths already checked. checked() makes a path
// canonical and confirms that the scope admits it, swap_for_link() then puts a link to denied data
// in the place of one of its folders, and the operation runs on the string obtained before the
// swap. denied_tree() is compared before and after, so a deletion, creation or overwrite behind
// the link shows up as a difference. The second test runs the same functions with no swap, to show
// that they still do their work on folders that stay put.
class CheckedFolderRace : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    denied = paths.local_data + "/storage";  // the web view's data: denied to the pages
    // The denied tree repeats the relative names of the project tree (dir/file.txt, dir/sub/x), so
    // an operation that followed the link would find something to damage instead of stopping at a
    // missing file.
    write(denied + "/dir/file.txt", "cookie");
    write(denied + "/dir/sub/x", "x");
    write(denied + "/file.txt", "cookie");
    write(paths.data + "/projects/dir/file.txt", "mine");
    write(paths.data + "/projects/dir/sub/x", "x");
  }
  // Everything under the denied folder, with contents.
  std::map<std::string, std::string> denied_tree() const {
    // Keyed by full path, so comparing two trees does not depend on the order in which the file
    // system lists them. Folders are entered too: a new empty folder is enough to make the maps
    // differ.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(denied))
      out[e.path().string()] = e.is_regular_file() ? read(e.path().string()) : "<folder>";
    return out;
  }
  // Puts a link to `link_target` in the place of `folder`, atomically where the file system can.
  void swap_for_link(const std::string& folder, const std::string& link_target) {
    // After the exchange the real folder sits under this `.link` name; after the fallback it sits
    // under `.moved`. The test loop clears both names for that reason.
    const std::string link = folder + ".link";
    fs::create_directory_symlink(link_target, link);
    // Not every file system supports RENAME_EXCHANGE. The two renames used instead leave the name
    // absent for a moment, which does no harm here because nothing else runs during the swap.
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
      fs::rename(folder, folder + ".moved");
      fs::rename(link, folder);
    }
  }
  std::string checked(const std::string& path, bool entry) const {
    // Callers pass true for removals and renames, and false for listing, staging, writing and
    // making folders.
    std::string canonical = entry ? canonical_entry_path(path) : canonical_path(path);
    const Scope* global = PermissionSet::standard()->global_scope("fs");
    // A fatal ASSERT cannot be used in a function that returns a value, so the check is recorded
    // and the path is returned either way.
    EXPECT_TRUE(global && global->allows_canonical_path(canonical)) << canonical;
    return canonical;
  }

  std::string denied;
};

TEST_F(CheckedFolderRace, AFolderSwappedForALinkAfterTheCheckIsNeverUsed) {
  const std::string projects = paths.data + "/projects";
  struct Swap {
    const char* what;
    std::string folder, link_target;  // the checked folder replaced, and where its link leads
  };
  const std::vector<Swap> swaps = {
      {"the folder itself", projects + "/dir", denied + "/dir"},
      {"a folder above it", projects, denied},
  };
  struct Operation {
    const char* what;
    std::function<void()> run;  // checks, then swap(), then uses
  };
  // The operations capture this variable by reference and it is assigned anew in each round, so
  // one list of operations serves all the swaps. It has to be declared before them.
  std::function<void()> swap;
  const std::vector<Operation> operations = {
      {"remove a file", [&] {
         auto path = checked(projects + "/dir/file.txt", true);
         swap();
         remove_checked(path, false);
       }},
      {"remove a folder's tree", [&] {
         auto path = checked(projects + "/dir/sub", true);
         swap();
         remove_checked(path, true);
       }},
      {"rename out of the folder", [&] {
         auto from = checked(projects + "/dir/file.txt", true);
         // Only the source folder is swapped. A rename that followed the link would carry the
         // denied file.txt away, and denied_tree() would miss an entry.
         auto to = checked(paths.cache + "/taken.txt", true);
         swap();
         rename_checked(from, to);
       }},
      {"rename into the folder", [&] {
         // Written inside the operation so that the source exists in each round. Its text would
         // appear in the denied dir/file.txt if the rename followed the link.
         write(paths.cache + "/mine.txt", "planted");
         auto from = checked(paths.cache + "/mine.txt", true);
         auto to = checked(projects + "/dir/file.txt", true);
         swap();
         rename_checked(from, to);
       }},
      {"make folders", [&] {
         auto path = checked(projects + "/dir/new/deeper", false);
         swap();
         make_folder_checked(path, 0777, true);
       }},
      {"list the folder", [&] {
         // Listing changes nothing on disk, so denied_tree() cannot catch a listing of the wrong
         // folder; here only the refusal counts.
         auto path = checked(projects + "/dir", false);
         swap();
         (void)list_checked_folder(path);
       }},
      {"stage a copy or an opened file", [&] {
         auto path = checked(projects + "/dir/file.txt", false);
         swap();
         // The refusal may come from the constructor or from commit(): both run inside the same
         // try block.
         StagedSibling staged(path, O_WRONLY, 0600);
         staged.commit(false);
       }},
      {"write a file atomically", [&] {
         auto path = checked(projects + "/dir/file.txt", false);
         swap();
         AtomicWriteOptions o;
         o.canonical_target = true;
         write_file_atomic(path, "overwritten", o);
       }},
  };
  const auto before = denied_tree();
  for (const Swap& s : swaps) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.what) + ", after swapping " + s.what);
      // remove_all deletes a link without following it, so clearing a swapped folder leaves the
      // denied tree alone. The leftovers of a swapped projects/dir lie inside projects and go with
      // it; those of projects itself lie beside it and need the next two calls.
      fs::remove_all(projects);
      fs::remove_all(projects + ".link");
      fs::remove_all(projects + ".moved");
      write(projects + "/dir/file.txt", "mine");
      write(projects + "/dir/sub/x", "x");
      swap = [&] { swap_for_link(s.folder, s.link_target); };
      bool refused = false;
      try {
        op.run();
      } catch (const FolderChanged&) {
        refused = true;
      } catch (const std::system_error& e) {
        // Another code, such as ENOENT, is not taken for a refusal: the operation would have
        // failed for an unrelated reason.
        refused = e.code().value() == EXDEV;  // the atomic write's word for a changed folder
        EXPECT_TRUE(refused) << e.what();
      }
      EXPECT_TRUE(refused);
      EXPECT_EQ(denied_tree(), before);
    }
  }
}

TEST_F(CheckedFolderRace, OperationsOnUnchangedFolders) {
  const std::string projects = paths.data + "/projects";
  fs::create_directory_symlink(paths.cache, projects + "/dir/link");
  auto entries = list_checked_folder(checked(projects + "/dir", false));
  // Sorted because no listing order is assumed; by name the three entries are file.txt, link and
  // sub.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_TRUE(entries[0].is_file);
  EXPECT_EQ(entries[1].name, "link");
  // A link to a folder reports both flags, so is_directory alone does not tell a real folder from
  // a link.
  EXPECT_TRUE(entries[1].is_symlink && entries[1].is_directory);
  EXPECT_TRUE(entries[2].is_directory && !entries[2].is_symlink);

  {
    StagedSibling staged(checked(projects + "/dir/file.txt", false), O_WRONLY, 0600);
    ASSERT_EQ(::write(staged.fd(), "new", 3), 3);
    EXPECT_EQ(read(projects + "/dir/file.txt"), "mine");  // not before the commit
    staged.commit(false);
  }
  EXPECT_EQ(read(projects + "/dir/file.txt"), "new");
  {
    // Destroyed without a commit: the target must keep its content, and the count of three below
    // shows that no temporary file stays.
    StagedSibling abandoned(checked(projects + "/dir/file.txt", false), O_WRONLY, 0600);
  }
  EXPECT_EQ(read(projects + "/dir/file.txt"), "new");
  EXPECT_EQ(list_checked_folder(checked(projects + "/dir", false)).size(), 3u) << "a temporary sibling was left";
  rename_checked(checked(projects + "/dir/file.txt", true), checked(paths.cache + "/moved.txt", true));
  EXPECT_EQ(read(paths.cache + "/moved.txt"), "new");
  // Neither `a` nor `b` exists yet, so the missing parent has to be made as well.
  make_folder_checked(checked(projects + "/dir/a/b", false), 0755, true);
  make_folder_checked(checked(projects + "/dir/a/b", false), 0755, true);  // already there
  EXPECT_TRUE(fs::is_directory(projects + "/dir/a/b"));
  // A link inside a removed tree goes as a link; what it leads to stays.
  write(paths.cache + "/kept.txt", "kept");
  remove_checked(checked(projects + "/dir", true), true);
  EXPECT_FALSE(fs::exists(projects + "/dir"));
  EXPECT_EQ(read(paths.cache + "/kept.txt"), "kept");
  try {
    remove_checked(checked(projects + "/absent", true), false);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

}  // namespace
