#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/agent-standin/AgentState.h"
#include "tools/agent-standin/StandinText.h"

namespace {

using agentstandin::CAgentState;
using agentstandin::CPreset;
using agentstandin::CVolumeSpec;

// Decoding returns nullopt for a truncated escape, a non-hex escape, a lone percent and an escaped
// NUL byte, and it accepts hex digits in either case.
TEST(StandinTextTest, PercentDecoding)
{
    // Each row pairs an input with its expected result, and nullopt marks input the decoder must
    // reject.
    const struct {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"/a%20b.txt", std::string("/a b.txt")},
        {"/%C3%A9t%c3%a9", std::string("/\xC3\xA9t\xC3\xA9")},
        {"/plain", std::string("/plain")},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"/nul%00", std::nullopt},
        {"%", std::nullopt},
    };
    for (const auto& c : cases) {
        // The raw text is streamed into the message so that a failing row names its input.
        EXPECT_EQ(agentstandin::PercentDecode(c.text), c.decoded) << c.text;
    }
    // Encoding keeps slashes and plain letters but escapes the space, the plus and each high byte
    // with uppercase hex.
    EXPECT_EQ(agentstandin::PercentEncode("/dir/a b+\xC3\xA9.txt"), "/dir/a%20b%2B%C3%A9.txt");
}

// RelativeBelow matches whole segments. A trailing slash on the base is ignored, the base itself
// gives an empty rest, and a sibling that only shares a prefix (teamwork against team) gives
// nullopt. The root base keeps the whole path, and an empty base matches nothing.
TEST(StandinTextTest, PathsBelowABase)
{
    const struct {
        const char* path;
        const char* base;
        std::optional<std::string> rest;
    } cases[] = {
        {"/Volumes/team/a.txt", "/Volumes/team", std::string("/a.txt")},
        {"/Volumes/team", "/Volumes/team/", std::string("")},
        {"/Volumes/teamwork/a", "/Volumes/team", std::nullopt},
        {"/Volumes/other", "/Volumes/team", std::nullopt},
        {"/a", "/", std::string("/a")},
        {"anything", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agentstandin::RelativeBelow(c.path, c.base), c.rest) << c.path << " below " << c.base;
    }
    EXPECT_TRUE(agentstandin::HasDotSegment("/a/../b"));
    EXPECT_TRUE(agentstandin::HasDotSegment("/.."));
    EXPECT_TRUE(agentstandin::HasDotSegment("/./a"));
    // HasDotSegment flags only segments that are exactly . or .., so "..b" and "c." are ordinary
    // names, and the empty path has no segments.
    EXPECT_FALSE(agentstandin::HasDotSegment("/a/..b/c."));
    EXPECT_FALSE(agentstandin::HasDotSegment(""));
}

// The name is the last non-empty path segment, percent-decoded, with the query dropped. With no
// path it is the host without its port. Per these rows, a segment that decodes to a slash becomes
// an underscore, and a dot-dot segment gives the name volume.
TEST(StandinStateTest, VolumeNamesComeFromTheUrl)
{
    EXPECT_EQ(agentstandin::VolumeNameOfUrl("https://files.example/dav/team/"), "team");
    EXPECT_EQ(agentstandin::VolumeNameOfUrl("https://files.example/dav/my%20team?x=1"), "my team");
    EXPECT_EQ(agentstandin::VolumeNameOfUrl("https://files.example:8443"), "files.example");
    EXPECT_EQ(agentstandin::VolumeNameOfUrl("https://files.example/%2F"), "_");
    EXPECT_EQ(agentstandin::VolumeNameOfUrl("https://files.example/.."), "volume");
}

// The spec team sits at /mnt/team for user alice. The spec sub has a URL inside team's, a mount
// path of /mnt/projects and no username. The spec down has mounted set to 0 and no mount path.
CPreset TwoVolumes()
{
    CPreset preset;
    preset.mountRoot = "/mnt";
    CVolumeSpec team;
    team.serverUrl = "https://files.example/team/";
    team.username = "alice";
    team.mountPath = "/mnt/team";
    CVolumeSpec sub;
    sub.serverUrl = "https://files.example/team/projects";
    sub.mountPath = "/mnt/projects";
    CVolumeSpec down;
    down.serverUrl = "https://files.example/archive";
    // Setting mounted to 0 keeps this spec known but unmounted, so URLs under it never resolve.
    down.mounted = 0;
    preset.volumes = {team, sub, down};
    return preset;
}

// ResolveUrl returns the local path, or an empty string when no mounted volume matches. An empty
// user is accepted for alice's volume, query and fragment are dropped, and a wrong user, a
// prefix-only match or an unmounted volume gives empty. Literal or percent-encoded dot segments
// and bad escapes are refused too.
TEST(StandinStateTest, ResolvesUrlsUnderMountedVolumes)
{
    CAgentState state(TwoVolumes());
    const struct {
        const char* url;
        const char* user;
        const char* path;
    } cases[] = {
        {"https://files.example/team/a%20b.txt", "alice", "/mnt/team/a b.txt"},
        {"https://files.example/team/a.txt", "", "/mnt/team/a.txt"},
        {"https://files.example/team", "alice", "/mnt/team"},
        {"https://files.example/team/x.txt?version=2#top", "alice", "/mnt/team/x.txt"},
        // The longest server URL wins; this volume takes any user.
        {"https://files.example/team/projects/p.doc", "bob", "/mnt/projects/p.doc"},
        {"https://files.example/team/a.txt", "bob", ""},
        {"https://files.example/teamwork/a.txt", "alice", ""},
        {"https://files.example/archive/old.txt", "", ""},
        {"https://files.example/team/../secret", "alice", ""},
        {"https://files.example/team/%2e%2e/secret", "alice", ""},
        {"https://files.example/team/bad%zz", "alice", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state.ResolveUrl(c.url, c.user), c.path) << c.url << " for " << c.user;
    }
}

TEST(StandinStateTest, MountBusyAndUnmount)
{
    CAgentState state(TwoVolumes());

    // The empty third argument lets the mount path be derived from mountRoot and the volume name,
    // giving /mnt plus new.
    CAgentState::CMountOutcome fresh = state.Mount("https://files.example/new/", "carol", "", "High");
    ASSERT_TRUE(fresh.success) << fresh.errorMsg;
    EXPECT_FALSE(fresh.reused);
    CAgentState::CVolume volume = state.Snapshot(fresh.volume);
    EXPECT_EQ(volume.name, "new");
    EXPECT_EQ(volume.serverUrl, "https://files.example/new");
    EXPECT_EQ(volume.mountPath, "/mnt/new");
    EXPECT_EQ(volume.sharingLevel, "High");
    EXPECT_TRUE(volume.mounted);

    // Without the trailing slash the URL still finds the same volume, whose stored serverUrl has
    // no trailing slash.
    CAgentState::CMountOutcome again = state.Mount("https://files.example/new", "carol", "", "High");
    EXPECT_TRUE(again.success);
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.volume, fresh.volume);

    // Another user of the same URL gets a volume of its own, beside the first.
    CAgentState::CMountOutcome other = state.Mount("https://files.example/new", "dave", "", "");
    EXPECT_TRUE(other.success);
    // The second user's volume takes the next free path by adding " 2" to the derived one.
    EXPECT_EQ(state.Snapshot(other.volume).mountPath, "/mnt/new 2");

    // /mnt/team is already the mount path of a preset volume, so this mount fails, as does a mount
    // with an empty URL.
    EXPECT_FALSE(state.Mount("https://files.example/x", "", "/mnt/team", "").success);
    EXPECT_FALSE(state.Mount("", "carol", "", "").success);

    EXPECT_FALSE(state.IsVolumeBusy("", "/mnt/new"));
    // SetBusy accepts the mount path with a trailing slash, and IsVolumeBusy then finds the volume
    // by mount path or by name alone.
    EXPECT_TRUE(state.SetBusy("/mnt/new/", true));
    EXPECT_TRUE(state.IsVolumeBusy("", "/mnt/new"));
    EXPECT_TRUE(state.IsVolumeBusy("new", ""));
    // A busy volume unmounts only when forced. The forced unmount clears both mounted and busy,
    // and unmounting it again fails.
    EXPECT_FALSE(state.Unmount("", "/mnt/new", false));
    EXPECT_TRUE(state.Unmount("", "/mnt/new", true));
    EXPECT_FALSE(state.Snapshot(fresh.volume).mounted);
    EXPECT_FALSE(state.IsVolumeBusy("", "/mnt/new"));
    EXPECT_FALSE(state.Unmount("", "/mnt/new", false));
    // Unmount by name alone works for a preset volume that is not busy.
    EXPECT_TRUE(state.Unmount("projects", "", false));

    // Mounting again finds the known volume at its old place.
    CAgentState::CMountOutcome back = state.Mount("https://files.example/new", "carol", "", "");
    EXPECT_TRUE(back.success);
    // The same volume object comes back, but reused is false because it had been unmounted.
    EXPECT_FALSE(back.reused);
    EXPECT_EQ(back.volume, fresh.volume);

    // RemoveVolume refuses a mounted volume. Once SetMounted clears the flag it succeeds, and
    // FindVolume no longer returns that object.
    EXPECT_FALSE(state.RemoveVolume(fresh.volume));
    state.SetMounted(fresh.volume, false);
    EXPECT_TRUE(state.RemoveVolume(fresh.volume));
    EXPECT_FALSE(state.FindVolume("https://files.example/new").get() == fresh.volume.get());
}

// NodeAt splits a local path into its volume and the part below the mount path. It gives the
// preset's fields for that path, or null fields when none are set. A prefix-only sibling, a dot
// segment or the unmounted archive volume gives nullopt.
TEST(StandinStateTest, NodesLieUnderMountedVolumes)
{
    CPreset preset = TwoVolumes();
    preset.nodes["/mnt/team/doc.txt"] = {{"LockOwner", "bob"}};
    CAgentState state(preset);

    std::optional<CAgentState::CNode> node = state.NodeAt("/mnt/team/doc.txt");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->volume.name, "team");
    EXPECT_EQ(node->relative, "/doc.txt");
    EXPECT_EQ(node->fields["LockOwner"], "bob");
    EXPECT_TRUE(state.NodeAt("/mnt/team").has_value());
    EXPECT_TRUE(state.NodeAt("/mnt/team/x").value().fields.is_null());
    EXPECT_FALSE(state.NodeAt("/mnt/teamwork/x").has_value());
    EXPECT_FALSE(state.NodeAt("/mnt/team/../etc").has_value());
    EXPECT_FALSE(state.NodeAt("/mnt/archive/x").has_value());
}

} // namespace
