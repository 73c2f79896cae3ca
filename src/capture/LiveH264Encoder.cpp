/*
 * Encodes one picture at a time into an Annex B access unit. The encoder is opened again whenever
 * the even-trimmed size or the colour range changes, and pts_ counts pictures from zero for each
 * encoder opened.
 */
#include "capture/LiveH264Encoder.h"

bool LiveH264Encoder::Open(int width, int height, ColorRange range)
{
    // The old encoder goes first, so a failed Open leaves none and the next Encode tries again.
    encoder_.reset();
    x264_param_t params;
    if (x264_param_default_preset(&params, "ultrafast", "zerolatency") < 0)
        return false;
    params.i_csp = X264_CSP_I420;
    params.i_width = width;
    params.i_height = height;
    params.i_threads = 1;
    params.b_annexb = 1;
    // SPS and PPS go in front of every key unit, so a player that joins later can start there.
    params.b_repeat_headers = 1;
    params.i_fps_num = 25;
    params.i_fps_den = 1;
    params.i_keyint_max = kKeyInterval;
    params.rc.i_rc_method = X264_RC_CRF;
    params.rc.f_rf_constant = 23.0f;
    DescribePictureColours(params, range);
    params.i_log_level = X264_LOG_NONE;
    // The profile is applied after every other setting, which it checks and restricts.
    if (x264_param_apply_profile(&params, "baseline") < 0)
        return false;
    encoder_.reset(x264_encoder_open(&params));
    if (!encoder_)
        return false;
    width_ = width;
    height_ = height;
    range_ = range;
    pts_ = 0;
    return true;
}

std::vector<uint8_t> LiveH264Encoder::Encode(const Picture& picture)
{
    std::vector<uint8_t> unit;
    // 4:2:0 needs even sides; an odd last row or column is left out.
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    if (width <= 0 || height <= 0)
        return unit;
    // A 1281x721 picture that comes after 1280x720 ones trims to the same size and keeps the
    // encoder.
    if ((!encoder_ || width != width_ || height != height_ || picture.range != range_) &&
        !Open(width, height, picture.range))
        return unit;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = const_cast<uint8_t*>(picture.y());
    in.img.plane[1] = const_cast<uint8_t*>(picture.u());
    in.img.plane[2] = const_cast<uint8_t*>(picture.v());
    // The strides are the source's full widths, so a trimmed odd column is skipped without copying
    // the planes.
    in.img.i_stride[0] = picture.width;
    in.img.i_stride[1] = picture.chromaWidth();
    in.img.i_stride[2] = picture.chromaWidth();
    in.i_pts = pts_++;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    // At zero latency the unit's NAL units lie back to back from the first one's payload.
    if (bytes > 0 && count > 0)
        unit.assign(nals[0].p_payload, nals[0].p_payload + bytes);
    return unit;
}
