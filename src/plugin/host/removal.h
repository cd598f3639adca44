#pragma once

// The removal of the uploaded archive from a host.

#include <string>
#include <string_view>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"
#include "sshsession/host_session.h"

namespace quarn::plugin {

// Removes the uploaded archive on the host, over the connection its other
// steps use; its progress line goes to `held` as for log.
Error removeDestFile(const Plugin& job, std::string_view os_type, sshsession::HostSession& host,
                     std::string* held = nullptr);

// Removes it without a progress line, over `channels`.
Error RemoveArchiveQuietly(const Plugin& job, std::string_view os_type,
                           const sshsession::ChannelSource& channels);

// Removes the archive from the host of a begun upload that way, over a
// connection of its own: the clean-up after a failed upload or a
// cancellation.
Error removeUploadedArchive(const Plugin& job, const BegunUpload& upload);

}  // namespace quarn::plugin
