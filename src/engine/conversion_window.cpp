// The display window: a picture's place in display order is settled as a
// decoder's output process settles it (H.264 C.4.5.3): every waiting
// picture at an IDR picture or a memory_management_control_operation 5, the one with the smallest order count when
// more pictures wait than the stream's max_num_reorder_frames allows, and
// all of them at the end. Within a run from one IDR picture to the next
// that is the rank by order count (ties in decode order), as the plan
// over the whole stream gives it.
#include <algorithm>

#include "engine/cadence_check.h"
#include "engine/conversion.h"

namespace cadmere::detail {

void Conversion::AddPicture(Picture picture) {
  CheckLoggedPicture(picture);
  const int64_t index = pictures_logged_++;
  if (facts_ && picture.idr) ++check_idr_pictures_;
  if (checking_ && gather_hrd_) check_display_.push_back(0);
  // An IDR picture outputs every picture before it, and so does one with a
  // memory_management_control_operation 5 (C.4.4), whose order count
  // starts again.
  bool rerank = false;
  if (picture.idr || picture.mmco5) {
    SettleAll();
    run_positioned_ = false;
  } else if (run_positioned_ && picture.order < last_order_) {
    // Shown before a picture already given its place. Before any output
    // the places are given anew, as the whole stream's plan would give
    // them; after it, the stream is refused.
    if (!first_window_done_)
      rerank = true;
    else if (!checking_)
      throw Refusal("The stream reorders its pictures further than its max_num_reorder_frames (" +
                    std::to_string(picture.reorder) + ") allows: picture " + std::to_string(index) +
                    " (in decode order, from 0) is shown before pictures decoded ahead of it, so its place in "
                    "display order cannot be settled.");
  }
  pictures_.push_back(picture);
  waiting_.push_back(index);
  if (int64_t(pictures_.size()) > largest_window_pictures_) largest_window_pictures_ = int64_t(pictures_.size());
  if (rerank) Rerank();
  while (int64_t(waiting_.size()) > int64_t(picture.reorder)) {
    size_t smallest = 0;
    for (size_t i = 1; i < waiting_.size(); ++i)
      if (PictureAt(waiting_[i]).order < PictureAt(waiting_[smallest]).order) smallest = i;
    Settle(smallest);
  }
  DecideFirstWindow();
  Release();
}

void Conversion::SettleAll() {
  while (!waiting_.empty()) {
    size_t smallest = 0;
    for (size_t i = 1; i < waiting_.size(); ++i)
      if (PictureAt(waiting_[i]).order < PictureAt(waiting_[smallest]).order) smallest = i;
    Settle(smallest);
  }
}

void Conversion::Settle(size_t waiting_index) {
  const int64_t index = waiting_[waiting_index];
  waiting_.erase(waiting_.begin() + long(waiting_index));
  Picture& p = PictureAt(index);
  const int64_t k = next_position_++;
  p.position = k;
  last_order_ = p.order;
  run_positioned_ = true;
  if (options_.undo) {
    p.shown_in = shown_in_total_;
    shown_in_total_ += FieldsShown(p.timing);
    p.shown_out = 2 * k;
    p.ticks_out = 2;
  } else if (scheduled_) {
    SettleScheduled(p, k);
  } else {
    p.pic_struct = CadencePicStruct(*cadence_, k);
    // A frame of the film takes two ticks of half a frame.
    p.shown_in = 2 * k;
    p.shown_out = shown_out_total_;
    p.ticks_out = FieldsShown(p.pic_struct);
    shown_out_total_ += p.ticks_out;
  }
  p.out.decode_index = index;
  p.out.display_position = k;
  p.out.pic_struct = options_.undo ? -1 : p.pic_struct;
  p.out.fields_shown = int(p.ticks_out);
  p.out.shown_ticks = p.shown_out;
  p.out.reorder = p.reorder;
  if (!first_window_done_) {
    first_shown_.push_back(p.timing);
    first_idr_.push_back(p.idr ? 1 : 0);
  }
  if (facts_) {
    shown_.push_back(p.timing);
    check_shown_idr_.push_back(p.idr ? 1 : 0);
    if (gather_hrd_ && size_t(index) < check_display_.size()) check_display_[size_t(index)] = int32_t(k);
    // The pictures decoded before it and shown after it are those still
    // waiting.
    int64_t ahead = 0;
    for (const int64_t w : waiting_) ahead += w < index;
    reorder_depth_ = std::max(reorder_depth_, ahead);
    if (p.idr || p.recovery) CloseGop();
    ++gop_pictures_;
    // A picture without pic_struct takes a frame: two ticks of half a frame.
    gop_fields_ += p.timing >= 0 ? FieldsShown(p.timing) : 2;
  }
  if (follow_) {
    follow_->shown.push_back(p.timing);
    follow_->idr.push_back(p.idr ? 1 : 0);
    FollowUndoCadence(false);
  }
}

void Conversion::Rerank() {
  waiting_.clear();
  next_position_ = 0;
  shown_in_total_ = shown_out_total_ = 0;
  first_shown_.clear();
  first_idr_.clear();
  shown_.clear();
  check_shown_idr_.clear();
  gop_pictures_ = gop_fields_ = longest_gop_pictures_ = longest_gop_fields_ = reorder_depth_ = 0;
  for (Picture& p : pictures_) p.position = -1;
  // Run by run, every picture ranked by its order count.
  for (int64_t i = pictures_base_; i < pictures_base_ + int64_t(pictures_.size()); ++i) {
    if (PictureAt(i).idr || PictureAt(i).mmco5) SettleAll();
    waiting_.push_back(i);
  }
  SettleAll();
}

void Conversion::CloseGop() {
  if (gop_pictures_ > longest_gop_pictures_) {
    longest_gop_pictures_ = gop_pictures_;
    longest_gop_fields_ = gop_fields_;
  }
  gop_pictures_ = gop_fields_ = 0;
}

bool Conversion::FirstWindowDone() const {
  return finished_ || next_position_ >= kFirstWindowPictures ||
         (!options_.undo && next_position_ > 0 && held_bytes_ >= kFirstWindowBytes);
}

void Conversion::DecideFirstWindow() {
  if (first_window_done_ || !FirstWindowDone()) return;
  if (checking_) {
    first_window_done_ = true;
    return;
  }
  DecideFlags();
  if (options_.undo) {
    RefuseUndo();
  } else {
    if (FlaggedAlready()) RefuseFlagged();
    if (pending_refusal_) throw *pending_refusal_;
  }
  first_window_done_ = true;
}

}  // namespace cadmere::detail
