// VORBIS_COMMENT editing: entries copied or taken over, replace, find and remove by name, and
// the NAME=value conversions. Run under ASan this also proves that nothing leaks and nothing is
// freed twice when buffers change hands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/metadata_objects.h"

namespace {

using Texts = std::vector<std::string>;

// Builds the list through append_comment in copy mode, so the object does not depend on the
// strings in texts staying alive. A text that append refuses is reported by EXPECT, but the loop
// goes on, and the list then comes out shorter than texts.
MetadataObjectPtr comments_of(const Texts &texts) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  for (const std::string &text : texts) {
    EXPECT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(object.get(),
                                                                   text_entry(text.c_str()), true));
  }
  return object;
}

// Every stored entry ends with the NUL its length does not count.
void expect_terminated(const VELL__MetadataObject *object) {
  // Reads one byte past the counted length, so the buffer has to hold length + 1 bytes. "B=22" has
  // length 4 and its NUL sits at entry[4].
  const VELL__VorbisComment &vc = object->data.vorbis_comment;
  for (uint32_t i = 0; i < vc.num_comments; i++) {
    // Blank entries, such as those resize_comments adds, have no buffer and so no terminator to
    // look at.
    if (vc.comments[i].entry != nullptr) {
      EXPECT_EQ(vc.comments[i].entry[vc.comments[i].length], 0) << i;
    }
  }
}

// Runs the same edits in both modes, and the mode must not show in the texts or in the length.
// Only the owner of the buffers differs.
TEST(MetadataComment, InsertSetDeleteInBothOwnershipModes) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "take over");
    // The source of the bytes has to fit the mode. An object that takes a buffer over will free it
    // later, so that mode needs a heap buffer, while in copy mode the caller would still have to
    // free one.
    auto entry = [copy](const char *text) { return copy ? text_entry(text) : heap_entry(text); };
    MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
    VELL__MetadataObject *o = object.get();
    // Positions count at the time of each call: B goes in first, A at 0 pushes it to 1, D is
    // appended at 2, and C inserted at 2 pushes D to 3.
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_insert_comment(o, 0, entry("B=2"), copy));
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_insert_comment(o, 0, entry("A=1"), copy));
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(o, entry("D=4"), copy));
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_insert_comment(o, 2, entry("C=3"), copy));
    EXPECT_EQ(comment_texts(o), (Texts{"A=1", "B=2", "C=3", "D=4"}));
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_comment(o, 1, entry("B=22"), copy));
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_delete_comment(o, 0));
    // The first delete moved the others down, so index 2 now means D=4: the list was B=22, C=3,
    // D=4.
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_delete_comment(o, 2));
    EXPECT_EQ(comment_texts(o), (Texts{"B=22", "C=3"}));
    expect_terminated(o);
    // 40 is the block with the default vendor string and no comments. Each comment adds a 4-byte
    // length field plus its text, so "B=22" adds 8 and "C=3" adds 7; the NUL is not counted.
    EXPECT_EQ(o->length, 40u + 8 + 7);

    // Setting the vendor: the empty entry leaves length 0 and no buffer.
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_vendor_string(o, entry("me"), copy));
    EXPECT_EQ(entry_text(o->data.vorbis_comment.vendor_string), "me");
    EXPECT_EQ(o->data.vorbis_comment.vendor_string.entry[2], 0);
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_vendor_string(o, entry(""), copy));
    EXPECT_EQ(o->data.vorbis_comment.vendor_string.length, 0u);
    EXPECT_EQ(o->data.vorbis_comment.vendor_string.entry, nullptr);
    // With the vendor text gone, two 4-byte fields remain of the 40, the vendor length and the
    // comment count. The comments still add 8 + 7, which gives 23.
    EXPECT_EQ(o->length, 8u + 8 + 7);
  }
}

TEST(MetadataComment, CopyLeavesTheCallersBufferAndTakeOverAdoptsIt) {
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  VELL__VorbisCommentEntry mine = heap_entry("X=1");
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(object.get(), mine, true));
  EXPECT_NE(object->data.vorbis_comment.comments[0].entry, mine.entry);
  mine.entry[2] = '9';  // the copy does not see it
  EXPECT_EQ(comment_texts(object.get()), (Texts{"X=1"}));
  // Copy mode left this buffer with the test, so the test must free it; the object's own copy
  // stays valid for the steps below.
  std::free(mine.entry);

  // Handing an object its own entry back without copying keeps it.
  VELL__VorbisCommentEntry own = object->data.vorbis_comment.comments[0];
  // Here the new entry and the old one share a buffer. Freeing the old entry before storing the
  // new one would leave the object pointing at freed memory, which the text comparison below would
  // then read.
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_comment(object.get(), 0, own, false));
  // The entry matches itself by name at index 0, so replace also meets the case where old and new
  // buffer are the same.
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_replace_comment(
      object.get(), object->data.vorbis_comment.comments[0], false, false));
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_vendor_string(
      object.get(), object->data.vorbis_comment.vendor_string, false));
  EXPECT_EQ(comment_texts(object.get()), (Texts{"X=1"}));
  EXPECT_EQ(entry_text(object->data.vorbis_comment.vendor_string), VELL__library_vendor_string);

  // A refused entry is not taken: the caller frees it.
  VELL__VorbisCommentEntry refused = heap_entry("no equals sign");
  // One buffer is offered to three calls and freed once afterwards. If any of them freed it or
  // kept it in spite of returning false, it would be freed twice.
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_append_comment(object.get(), refused, false));
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_set_comment(object.get(), 0, refused, false));
  EXPECT_FALSE(
      VELL__metadata_object_vorbiscomment_replace_comment(object.get(), refused, true, false));
  std::free(refused.entry);

  // An empty entry given away with a buffer: the object owns it and frees it.
  VELL__VorbisCommentEntry empty = heap_entry("");
  // The length is 0, so the vendor entry ends up null, yet a buffer was handed over. The test does
  // not free it, so the setter has to, or ASan's leak check reports it.
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_vendor_string(object.get(), empty, false));
  EXPECT_EQ(object->data.vorbis_comment.vendor_string.entry, nullptr);
}

TEST(MetadataComment, RefusedEntriesLeaveTheListAsItWas) {
  // The clone is the reference for the whole loop. Comparing complete objects also catches a
  // changed length or count that a comparison of the texts would miss.
  MetadataObjectPtr object = comments_of({"A=1"});
  MetadataObjectPtr before = clone_object(object);
  // Each row breaks one rule: no text, no '=', a byte not allowed in the name, a value that is not
  // valid UTF-8, or a length without a buffer. C0 AF is a two-byte spelling of '/' (0x2F), which
  // UTF-8 allows only as one byte.
  const VELL__VorbisCommentEntry bad[] = {
      {0, nullptr},
      text_entry(""),
      text_entry("NOEQUALS"),
      text_entry("NAME~X=1"),    // 0x7E is not a name byte
      text_entry("A=\xC0\xAF"),  // over-long UTF-8
      {5, nullptr},
  };
  for (const VELL__VorbisCommentEntry &entry : bad) {
    SCOPED_TRACE(entry_text(entry));
    EXPECT_FALSE(VELL__metadata_object_vorbiscomment_insert_comment(object.get(), 0, entry, true));
    EXPECT_FALSE(VELL__metadata_object_vorbiscomment_append_comment(object.get(), entry, true));
    EXPECT_FALSE(VELL__metadata_object_vorbiscomment_set_comment(object.get(), 0, entry, true));
    EXPECT_FALSE(
        VELL__metadata_object_vorbiscomment_replace_comment(object.get(), entry, true, true));
    EXPECT_TRUE(VELL__metadata_object_is_equal(object.get(), before.get()));
  }
  // A vendor string needs no '=', so this has to fail on the encoding: the byte FF never occurs in
  // UTF-8.
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_set_vendor_string(object.get(),
                                                                     text_entry("\xFF"), true));
  EXPECT_TRUE(VELL__metadata_object_is_equal(object.get(), before.get()));
}

// Replace puts the new entry where the first match stood, drops the later matches only when all is
// set, and appends when no name matches.
TEST(MetadataComment, ReplaceFirstOrAll) {
  struct Case {
    const char *entry;
    bool all;
    Texts expected;
  };
  const Texts start = {"title=a", "ARTIST=x", "Title=c", "TITLEX=d"};
  // In the first row index 0 is overwritten in place and index 2 removed. TITLEX stays because the
  // whole name must match, not a prefix. The last row shows that an empty value is legal.
  const Case cases[] = {
      {"TITLE=b", true, {"TITLE=b", "ARTIST=x", "TITLEX=d"}},
      {"TITLE=b", false, {"TITLE=b", "ARTIST=x", "Title=c", "TITLEX=d"}},
      {"ALBUM=n", true, {"title=a", "ARTIST=x", "Title=c", "TITLEX=d", "ALBUM=n"}},
      {"titlex=", true, {"title=a", "ARTIST=x", "Title=c", "titlex="}},
  };
  for (bool copy : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.entry) + (c.all ? " all" : " first") + (copy ? " copy" : " own"));
      MetadataObjectPtr object = comments_of(start);
      // Made anew in each round, because in take-over mode the object keeps the buffer and frees
      // it with itself.
      VELL__VorbisCommentEntry entry = copy ? text_entry(c.entry) : heap_entry(c.entry);
      ASSERT_TRUE(
          VELL__metadata_object_vorbiscomment_replace_comment(object.get(), entry, c.all, copy));
      EXPECT_EQ(comment_texts(object.get()), c.expected);
      MetadataObjectPtr rebuilt = comments_of(c.expected);
      // Compares the length kept up to date by the edits with that of a list built from scratch.
      // The first row gives 40 + 11 + 12 + 12 = 75 both ways.
      EXPECT_EQ(object->length, rebuilt->length);
    }
  }
  // Several later duplicates in a row all go.
  MetadataObjectPtr dups = comments_of({"x=1", "A=1", "X=2", "X=3", "b=0", "x=4"});
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_replace_comment(dups.get(), text_entry("X=new"),
                                                                  true, true));
  EXPECT_EQ(comment_texts(dups.get()), (Texts{"X=new", "A=1", "b=0"}));
}

TEST(MetadataComment, FindAndRemoveByNameIgnoreAsciiCaseOnly) {
  MetadataObjectPtr object =
      comments_of({"Artist=1", "ALBUM=2", "artist=3", "ARTISTS=4", "@=5", "ARTIST=6", "=7"});
  struct Find {
    const char *name;
    uint32_t from;
    int found;
  };
  // A search starts at from, inclusive, and returns the index in the whole list, or -1. Starting
  // at 3, "ArTiSt" passes ARTISTS=4 and finds index 5. A start past the end, such as 100, finds
  // nothing and is no error.
  const Find finds[] = {
      {"ARTIST", 0, 0},
      {"artist", 1, 2},
      {"ArTiSt", 3, 5},
      {"ARTIST", 6, -1},
      {"ARTIS", 0, -1},
      {"artists", 0, 3},
      {"`", 0, -1},  // 0x60 is not the lower case of '@'
                     // (0x40)
      {"@", 0, 4},
      {"", 0, 6},
      {"album", 0, 1},
      {"ARTIST", 100, -1},
  };
  for (const Find &f : finds) {
    EXPECT_EQ(VELL__metadata_object_vorbiscomment_find_entry_from(object.get(), f.from, f.name),
              f.found)
        << f.name << " from " << f.from;
  }
  EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entry_matching(object.get(), "blah"), 0);
  // Removes just the first match, Artist=1; artist=3 and ARTIST=6 are left for the call that
  // removes the rest.
  EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entry_matching(object.get(), "ARTIST"), 1);
  EXPECT_EQ(comment_texts(object.get()),
            (Texts{"ALBUM=2", "artist=3", "ARTISTS=4", "@=5", "ARTIST=6", "=7"}));
  EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entries_matching(object.get(), "Artist"), 2);
  EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entries_matching(object.get(), "Artist"), 0);
  EXPECT_EQ(comment_texts(object.get()), (Texts{"ALBUM=2", "ARTISTS=4", "@=5", "=7"}));
  // Each remaining entry counts 4 bytes plus its text: ALBUM=2 gives 11, ARTISTS=4 gives 13, @=5
  // gives 7 and =7 gives 6.
  EXPECT_EQ(object->length, 40u + 11 + 13 + 7 + 6);

  MetadataObjectPtr three = comments_of({"ARTIST=a", "artist=b", "Artist=c"});
  EXPECT_EQ(VELL__metadata_object_vorbiscomment_remove_entries_matching(three.get(), "ARTIST"), 3);
  // Removing the last entry also gives up the array, so an emptied list looks like that of a new
  // object: null pointer, length 40.
  EXPECT_EQ(three->data.vorbis_comment.comments, nullptr);
  EXPECT_EQ(three->length, 40u);
}

TEST(MetadataComment, EntryMatches) {
  struct Case {
    const char *entry;
    const char *name;
    uint32_t length;
    bool matches;
  };
  // The part before the first '=' must have exactly the given length and match in that many
  // characters. So "TITLE" with length 4 fails although the four characters agree, and "TIT=LE=x"
  // has the name TIT. A NUL inside the name counts as a character and differs from the 'L'.
  const Case cases[] = {
      {"TITLE=x", "title", 5, true},  {"TITLE=x", "TITLES", 5, true},  // only 5 chars compared
      {"TITLE=x", "TITLE", 4, false}, {"TITLE", "TITLE", 5, false},    // no '=' at all
      {"TIT=LE=x", "TIT", 3, true},   {"TITLE=x", "TIT\0E", 5, false}, {"=x", "", 0, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(
        VELL__metadata_object_vorbiscomment_entry_matches(text_entry(c.entry), c.name, c.length),
        c.matches)
        << c.entry << " / " << c.name << " / " << c.length;
  }
  // The name length 0 fits an empty entry, but there is no '=' and no buffer to read, so the
  // answer must be false.
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_entry_matches({0, nullptr}, "", 0));
}

TEST(MetadataComment, NameValueConversion) {
  VELL__VorbisCommentEntry entry = {};
  ASSERT_TRUE(
      VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "name", "value"));
  EXPECT_EQ(entry_text(entry), "name=value");
  EXPECT_EQ(entry.entry[entry.length], 0);
  char *name = nullptr, *value = nullptr;
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(entry, &name, &value));
  EXPECT_STREQ(name, "name");
  EXPECT_STREQ(value, "value");
  // Both strings are separate heap allocations that belong to the caller.
  std::free(name);
  std::free(value);

  // A made entry can be handed straight to the object.
  MetadataObjectPtr object = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  // From here on the object owns the buffer in entry. The variable still points to it, but the
  // test must not free it.
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(object.get(), entry, false));

  struct Split {
    const char *entry;
    const char *name, *value;
  };
  // The split is at the first '=', so a value may contain more of them. An empty name or value
  // comes back as an empty string, not as null.
  const Split splits[] = {{"a=b=c", "a", "b=c"}, {"=", "", ""}, {"K=", "K", ""}, {"=v", "", "v"}};
  for (const Split &s : splits) {
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(text_entry(s.entry),
                                                                             &name, &value))
        << s.entry;
    EXPECT_STREQ(name, s.name);
    EXPECT_STREQ(value, s.value);
    std::free(name);
    std::free(value);
  }

  // Both pointers were freed in the loop. Setting them to null lets the checks below show that a
  // failed split stores nothing.
  name = value = nullptr;
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_entry_to_name_value_pair(text_entry("noequals"),
                                                                            &name, &value));
  EXPECT_FALSE(
      VELL__metadata_object_vorbiscomment_entry_to_name_value_pair({0, nullptr}, &name, &value));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(value, nullptr);

  // The length 7 is a marker that a failed call must leave alone. A name with '=' is refused
  // because "A=B=v" would split back into A and "B=v". ED A0 80 would encode the surrogate U+D800,
  // which is not valid UTF-8.
  VELL__VorbisCommentEntry untouched = {7, nullptr};
  EXPECT_FALSE(
      VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&untouched, "A=B", "v"));
  EXPECT_FALSE(
      VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&untouched, "A~", "v"));
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&untouched, "A",
                                                                              "\xED\xA0\x80"));
  EXPECT_EQ(untouched.length, 7u);
  // The earlier buffer in entry belongs to the object by now, so overwriting the pointer leaks
  // nothing, and the free below releases the new buffer.
  ASSERT_TRUE(
      VELL__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "", "\xC3\xA9"));
  EXPECT_EQ(entry_text(entry), "=\xC3\xA9");
  std::free(entry.entry);
}

TEST(MetadataComment, ResizeComments) {
  MetadataObjectPtr object = comments_of({"A=1", "B=2", "C=3"});
  // Growing keeps the old entries and adds blank ones with length 0 and no buffer, which
  // comment_texts shows as empty strings.
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_resize_comments(object.get(), 5));
  EXPECT_EQ(comment_texts(object.get()), (Texts{"A=1", "B=2", "C=3", "", ""}));
  EXPECT_EQ(object->data.vorbis_comment.comments[4].entry, nullptr);
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_resize_comments(object.get(), 1));
  EXPECT_EQ(comment_texts(object.get()), (Texts{"A=1"}));
  // 40 for the empty block plus 4 + 3 for "A=1"; the entries cut off no longer count.
  EXPECT_EQ(object->length, 47u);
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_resize_comments(object.get(), 0));
  EXPECT_EQ(object->data.vorbis_comment.comments, nullptr);
  EXPECT_EQ(object->length, 40u);

  // Counts whose array would pass 2^32 bytes, or that pass the limit, are refused without
  // change (and without asking the allocator for the memory).
  ASSERT_TRUE(
      VELL__metadata_object_vorbiscomment_append_comment(object.get(), text_entry("A=1"), true));
  // With entries of 16 bytes, usual where pointers take 8, 300000000 of them need 4.8 billion
  // bytes, more than 2^32. A size computed in 32 bits would wrap to a small number and the
  // allocation would seem to succeed.
  for (uint32_t count : {300000000u, VELL__METADATA_VORBISCOMMENT_MAX_COMMENTS,
                         VELL__METADATA_VORBISCOMMENT_MAX_COMMENTS + 1, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(VELL__metadata_object_vorbiscomment_resize_comments(object.get(), count)) << count;
    EXPECT_EQ(comment_texts(object.get()), (Texts{"A=1"}));
  }
  // The same refusal for an object that has no array yet, where resizing would have to allocate
  // one instead of growing it.
  MetadataObjectPtr fresh = new_object(VELL__METADATA_TYPE_VORBIS_COMMENT);
  EXPECT_FALSE(VELL__metadata_object_vorbiscomment_resize_comments(fresh.get(), 0xFFFFFFFFu));
  EXPECT_EQ(fresh->data.vorbis_comment.comments, nullptr);
  EXPECT_EQ(fresh->length, 40u);
}

}  // namespace
