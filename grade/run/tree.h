// Walks of trees that a box may have written (its scratch directory, its
// copies of a program or a submission, its temporary directory): by
// descriptors, never by path. Each directory is opened below the one before
// it with O_NOFOLLOW|O_DIRECTORY and checked to be the one that was looked
// at, every entry is looked at with AT_SYMLINK_NOFOLLOW, and nothing on
// another device than the tree's top is entered. A box that swaps a
// directory for a link while the walk runs thus redirects nothing outside
// the tree.
//
// A link met is never followed: a symbolic link, or a file of more than one
// name (whose other name may be outside the tree), is left as it is, and
// listed in the walk's result.
#ifndef DBTABLE_GRADE_TREE_H_
#define DBTABLE_GRADE_TREE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace dbgrade {

// What a walk left alone: paths below its top ("" for the top itself).
struct TreeWalk {
  std::vector<std::string> unfollowed;
};

// Gives `top`, with everything below it, to `uid`:`gid`. Throws
// std::runtime_error when an entry it may change cannot be changed.
TreeWalk give_tree(const std::string& top, uid_t uid, gid_t gid);

// Removes `top` with everything below it, giving this process back the
// right to list and empty a directory the box took it from. Links are
// removed as links; a tree of any depth is removed with a bounded number of
// descriptors open. Returns whether `top` is gone (or was never there).
bool remove_box_tree(const std::string& top);

// For tests: called with a directory's path just before a walk opens it,
// after it was looked at; nullptr: none.
using TreeHook = void (*)(const std::string& dir);
void set_tree_hook(TreeHook hook);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_TREE_H_
