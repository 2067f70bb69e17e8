// Several stations on one line: every pass reads its own station's blocks
// and no other's, with the driver's cyclic list rebuilt only where the
// passes could not leave it turned to the next station.
#include "engine/result_words.h"
#include "host_over_a_line.h"

#include <string>
#include <vector>

namespace {

using namespace tavkon::tools;
using tavkon::tooltest::HostOverALine;
using tavkon::tooltest::Script;

// The rebuilds the host asks of the driver, counted on the way through.
decltype(&::ReCreatReadVarList) gRebuild = nullptr;
int gRebuilds = 0;
int TAVKON_CALL CountedRebuild(QList<HostReadItem>* items)
{
    ++gRebuilds;
    return gRebuild(items);
}

class Stations : public HostOverALine {
protected:
    // Starts the peer answering stations 1, 2 and 3 and the host polling them.
    bool StartHost(Script script)
    {
        script.stations = {1, 2, 3};
        if (!Start(script))
            return false;
        gRebuild = api_.ReCreatReadVarList;
        api_.ReCreatReadVarList = &CountedRebuild;
        gRebuilds = 0;
        HostSettings settings = Settings();
        settings.stations = {1, 2, 3};
        host_ = std::make_unique<Host>(api_, *line_, settings);
        host_->onExchange = [this](const ExchangeRecord& e) {
            if (e.sent && e.frameLength >= 4)
                sent_.push_back(std::string(e.frame + 1, 3));  // station digits and command
        };
        host_->Start();
        return true;
    }

    // The frames one pass sent.
    std::vector<std::string> Pass(size_t stationIndex, bool probe = false)
    {
        sent_.clear();
        host_->RunPass(stationIndex, probe);
        return sent_;
    }

    static std::vector<std::string> ReadsOf(const char* station)
    {
        return {std::string(station) + "t", std::string(station) + "v", std::string(station) + "x"};
    }

    std::unique_ptr<Host> host_;
    std::vector<std::string> sent_;
};

TEST_F(Stations, EveryPassReadsItsOwnStationAndNoSwitchRebuilds)
{
    if (!StartHost(Script()))
        return;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Pass(0), ReadsOf("01"));
        EXPECT_EQ(Pass(1), ReadsOf("02"));
        EXPECT_EQ(Pass(2), ReadsOf("03"));
    }
    EXPECT_EQ(gRebuilds, 1) << "only the start builds the list";
    EXPECT_EQ(host_->stats().accepted, 27);
}

TEST_F(Stations, APassCutShortLeavesTheNextPassItsOwnStation)
{
    Script script;
    script.dropAt = {4};  // station 2's first read: its probing pass ends there
    if (!StartHost(script))
        return;
    EXPECT_EQ(Pass(0), ReadsOf("01"));
    EXPECT_EQ(Pass(1, true), std::vector<std::string>{"02t"});
    EXPECT_EQ(Pass(2), ReadsOf("03"));
    EXPECT_EQ(Pass(0), ReadsOf("01"));
    EXPECT_EQ(Pass(1), ReadsOf("02"));
    EXPECT_EQ(Pass(2), ReadsOf("03"));
    EXPECT_EQ(gRebuilds, 2) << "the start, and the pass after the one cut short";
}

TEST_F(Stations, APassWithAMultiWriteReadsOnlyItsOwnStation)
{
    if (!StartHost(Script()))
        return;
    EXPECT_EQ(Pass(0), ReadsOf("01"));
    const int id = host_->QueueWrite(2, 21, 1234);  // an "M" write: its neighbours come from station 2's "x"
    const std::vector<std::string> pass = Pass(1);
    ASSERT_GE(pass.size(), 4u);
    for (const std::string& frame : pass)
        EXPECT_EQ(frame.substr(0, 2), "02") << frame;
    EXPECT_EQ(std::vector<std::string>(pass.begin(), pass.begin() + 4),
              (std::vector<std::string>{"02t", "02v", "02x", "02M"}));
    ASSERT_EQ(host_->writes().size(), 1u);
    EXPECT_EQ(host_->writes()[0].id, id);
    EXPECT_EQ(host_->writes()[0].state, WriteState::Acknowledged);
    EXPECT_EQ(Pass(2), ReadsOf("03"));
    EXPECT_EQ(Pass(0), ReadsOf("01"));
    EXPECT_EQ(Pass(1), ReadsOf("02"));
    // The write's pass had its own station's reads alone in the driver's
    // list, so that no other station's "x" could come between the write's
    // read and the write; the pass after it lists every station again.
    EXPECT_EQ(gRebuilds, 3);
}

}  // namespace
