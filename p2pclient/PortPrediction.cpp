/*
 * Works out from the answers of a NAT test how public ports are assigned and which port to expect
 * next. PredictWanPort drops the unanswered entries of P and then tests for one common port, a
 * strict rise or fall, ports equal to the local ones, a rise or fall with repeats, a small range,
 * and finally two clusters. The first match wins, so reordering the tests changes results.
 * WritePortPrediction stores a prediction in a channel message.
 */
#include "p2pclient/PortPrediction.h"

#include <algorithm>
#include <vector>

#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

constexpr int kSmallRange = 50;
constexpr int kPortByDestOffset = 1024;
constexpr int kLowestPredictedPort = 1024;
constexpr int kHighestPort = 65535;

// index keeps the server's place in the table after unanswered entries are dropped, so steady can
// measure the distance between two answers.
struct Answer {
    size_t index;
    int port;
};

// The second bound keeps a servers count above the array size from reading past the end; the loops
// over the table below do the same.
std::vector<Answer> nonZero(const WanPortTable& t) {
    std::vector<Answer> out;
    for (size_t i = 0; i < t.servers && i < kMaxStunServers; ++i) {
        if (t.P[i] != 0)
            out.push_back({i, t.P[i]});
    }
    return out;
}

bool allEqual(const std::vector<Answer>& a) {
    return std::all_of(a.begin(), a.end(), [&](const Answer& x) { return x.port == a[0].port; });
}

// Pairwise order of the ports: +1 rising, -1 falling, 0 neither.
int order(const std::vector<Answer>& a, bool strict) {
    // With ports 5000, 5000, 5004 a strict comparison gives 0, because the first pair is equal,
    // and a loose one gives 1.
    bool rising = true, falling = true;
    for (size_t k = 1; k < a.size(); ++k) {
        const int d = a[k].port - a[k - 1].port;
        rising = rising && (strict ? d > 0 : d >= 0);
        falling = falling && (strict ? d < 0 : d <= 0);
    }
    return rising ? 1 : (falling ? -1 : 0);
}

bool inTable(const WanPortTable& t, int port) {
    for (size_t i = 0; i < t.servers && i < kMaxStunServers; ++i) {
        if (t.P[i] == port || t.Q[i] == port || t.R[i] == port)
            return true;
    }
    return false;
}

// Unanswered entries are 0 and cannot win, so they need no filter.
int largestInTable(const WanPortTable& t) {
    int most = 0;
    for (size_t i = 0; i < t.servers && i < kMaxStunServers; ++i)
        most = std::max({most, int{t.P[i]}, int{t.Q[i]}, int{t.R[i]}});
    return most;
}

// All answers in P agree here, so Q decides: a single non-zero Q that differs from commonP means
// the port depends on the destination port. The prediction then builds on mediaPort, so 6000 gives
// 7024, instead of on commonP.
PortPrediction sameMapping(const WanPortTable& t, int commonP, uint16_t mediaPort) {
    bool otherQ = false;
    for (size_t i = 0; i < t.servers && i < kMaxStunServers; ++i)
        otherQ = otherQ || (t.Q[i] != 0 && t.Q[i] != commonP);
    PortPrediction p;
    if (otherQ) {
        p = {NAT_PORT_BY_DEST, static_cast<uint16_t>(mediaPort + kPortByDestOffset), 0};
    } else {
        p = {NAT_SAME_MAPPING, static_cast<uint16_t>(commonP), 0};
    }
    LogMsgIf(LOG_INFO, "\n predict 1 wan port = %d, port step = 0\n", p.port);
    return p;
}

// Extends the line through the first and last answers to the position just after the last server.
// With four servers and P = 5000, 0, 5008, 0, span is 2, step is 4 and ahead is 2, which gives
// 5016. The caller passes at least two answers, so span is never 0.
PortPrediction steady(const WanPortTable& t, const std::vector<Answer>& a, int direction) {
    const Answer& first = a.front();
    const Answer& last = a.back();
    const int span = static_cast<int>(last.index - first.index);
    // Integer division can give 0, as for ports 5000 and 5001 two positions apart; the step is
    // then raised to 1.
    const int step = std::max(1, std::abs(last.port - first.port) / span);
    const int ahead = static_cast<int>(t.servers - last.index);
    int port = last.port + direction * step * ahead;
    // A rising prediction that the test already saw in P, Q or R is taken, so the guess moves just
    // past the largest port seen.
    if (direction > 0 && inTable(t, port))
        port = largestInTable(t) + 1;
    // Checked after the adjustment above, since one past the largest port can be 65536.
    if (port < kLowestPredictedPort || port > kHighestPort) {
        LogMsgIf(LOG_INFO, "\n predict 2 wan port = %d out of range, using %d\n", port, last.port);
        return {NAT_UNPREDICTABLE, static_cast<uint16_t>(last.port), 1};
    }
    LogMsgIf(LOG_INFO, "\n predict 2 wan port = %d, port step = %d\n", port, step);
    return {direction > 0 ? NAT_RISING : NAT_FALLING, static_cast<uint16_t>(port),
            static_cast<uint16_t>(step)};
}

// One mismatch is enough for false, unanswered sockets are skipped, and no answers at all also
// gives false.
bool followsLocalPorts(const WanPortTable& t) {
    bool any = false;
    for (size_t i = 0; i < t.servers && i < kNatTestSockets; ++i) {
        if (t.R[i] == 0)
            continue;
        if (t.R[i] != t.testLocalPorts[i])
            return false;
        any = true;
    }
    return any;
}

// Splits the ports by the nearer extreme and averages each group. For 5004, 9000, 5000, 9010 the
// groups average 5002 and 9005, so the port is 5002 and the step 4003.
PortPrediction twoClusters(const std::vector<Answer>& a) {
    int low = a[0].port, high = a[0].port;
    for (const Answer& x : a) {
        low = std::min(low, x.port);
        high = std::max(high, x.port);
    }
    long lowSum = 0, highSum = 0;
    int lowCount = 0, highCount = 0;
    for (const Answer& x : a) {
        // A port midway between the extremes goes to the low group. The lowest port always lands
        // in the low group and the highest in the high one, since they differ here, so neither
        // count is 0 in the divisions below.
        if (x.port - low <= high - x.port) {
            lowSum += x.port - low;
            ++lowCount;
        } else {
            highSum += high - x.port;
            ++highCount;
        }
    }
    const int lowPort = low + static_cast<int>(lowSum / lowCount);
    const int highPort = high - static_cast<int>(highSum / highCount);
    const PortPrediction p{NAT_TWO_CLUSTERS, static_cast<uint16_t>(std::min(lowPort, highPort)),
                           static_cast<uint16_t>(std::abs(highPort - lowPort))};
    LogMsgIf(LOG_INFO, "\n predict 5 wan port = %d, port step = %d\n", p.port, p.step);
    return p;
}

}  // namespace

PortPrediction PredictWanPort(const WanPortTable& table, uint16_t mediaPort) {
    const std::vector<Answer> a = nonZero(table);
    if (a.empty())
        return {NAT_UNPREDICTABLE, 0, 0};
    if (allEqual(a))
        return sameMapping(table, a[0].port, mediaPort);
    if (a.size() >= 2) {
        if (const int direction = order(a, true); direction != 0)
            return steady(table, a, direction);
    }
    if (followsLocalPorts(table)) {
        LogMsgIf(LOG_INFO, "\n predict 3 wan port = ???, port step = 0\n");
        return {NAT_LOCAL_PORT, 0, 0};
    }
    const uint16_t lastPort = static_cast<uint16_t>(a.back().port);
    // Repeated ports rule out an even step, so the last port is used with step 1: 5000, 5000, 5004
    // gives NAT_RISING and 5004.
    if (const int direction = order(a, false); direction != 0) {
        LogMsgIf(LOG_INFO, "\n predict 4 wan port = %d, port step = 1\n", lastPort);
        return {direction > 0 ? NAT_RISING : NAT_FALLING, lastPort, 1};
    }
    const auto [least, most] = std::minmax_element(
        a.begin(), a.end(), [](const Answer& x, const Answer& y) { return x.port < y.port; });
    // Ports such as 5010, 5000, 5020 have no order but lie within 20 of each other, so the last
    // one serves as the guess.
    if (most->port - least->port <= kSmallRange) {
        LogMsgIf(LOG_INFO, "\n predict 6 wan port = %d, port step = 1\n", lastPort);
        return {NAT_UNPREDICTABLE, lastPort, 1};
    }
    return twoClusters(a);
}

bool WritePortPrediction(std::span<uint8_t> message, uint32_t wanAddress,
                         const PortPrediction& prediction) {
    // Tested before the first write, so a message that is too short is left unchanged.
    if (message.size() < kOffPredictedStep + 2)
        return false;
    // Highest byte first: 0x01020304 is stored as 1, 2, 3, 4.
    for (int k = 0; k < 4; ++k) {
        message[kOffPredictedWanIp + static_cast<size_t>(k)] =
            static_cast<uint8_t>(wanAddress >> (24 - 8 * k));
    }
    message[kOffPredictedWanPort] = static_cast<uint8_t>(prediction.port >> 8);
    message[kOffPredictedWanPort + 1] = static_cast<uint8_t>(prediction.port);
    message[kOffPredictedNatType] = static_cast<uint8_t>(prediction.natType);
    message[kOffPredictedStep] = static_cast<uint8_t>(prediction.step >> 8);
    message[kOffPredictedStep + 1] = static_cast<uint8_t>(prediction.step);
    return true;
}

}  // namespace ws::ovrac
