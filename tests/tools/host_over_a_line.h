// The host loop with the driver loaded as the tools load it, over TCP to a
// scripted controller in the test's own process.
#ifndef TAVKON_TESTS_TOOLS_HOST_OVER_A_LINE_H
#define TAVKON_TESTS_TOOLS_HOST_OVER_A_LINE_H

#include "engine/driver_api.h"
#include "engine/host.h"
#include "engine/line.h"
#include "scripted_peer.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavkon::tooltest {

using tools::DriverApi;
using tools::HostSettings;
using tools::LineKind;
using tools::LineSettings;

class HostOverALine : public ::testing::Test {
protected:
    // Starts the peer and opens a line to it; false (with a failure) when either cannot be had.
    bool Start(const Script& script)
    {
        std::string why;
        if (!api_.Load(TAVKON_DRIVER_PATH, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        peer_ = std::make_unique<ScriptedPeer>(tooltest::Line::Tcp, script);
        if (!peer_->Start(&why)) {
            ADD_FAILURE() << why;
            return false;
        }
        LineSettings settings;
        settings.kind = LineKind::Tcp;
        settings.host = "127.0.0.1";
        settings.tcpPort = peer_->Target()[1].section(':', 1).toInt();
        settings.guardMs = 50;
        line_ = std::make_unique<tools::Line>(settings);
        if (!line_->Open(&why)) {
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }

    static HostSettings Settings()
    {
        HostSettings settings;
        settings.retries = 0;
        settings.timeoutMs = 150;
        settings.checkReplies = true;
        return settings;
    }

    DriverApi api_;
    std::unique_ptr<ScriptedPeer> peer_;
    std::unique_ptr<tools::Line> line_;
};

}  // namespace tavkon::tooltest

#endif
