// The full-size view of one community post's image.

function openCommunityViewer(post) {
  const viewer = $('communityViewer');
  if (!viewer || !post) return;
  const caption = typeof post.caption === 'string' ? post.caption.trim() : '';
  const name = communityUserName(post);
  const img = $('communityViewerImg');
  if (img) {
    const src = safeResourceUrl(communityPostImageUrl(post));
    if (src)
      img.setAttribute('src', src);
    else
      img.removeAttribute('src');
    img.alt = communityImageAlt(post);
  }
  const meta = $('communityViewerMeta');
  if (meta) {
    const parts = [el('span', {class: 'community-viewer-name', text: name})];
    if (caption) parts.push(el('span', {class: 'community-viewer-caption', text: caption}));
    meta.replaceChildren(...parts);
  }
  setShown(viewer, true, 'flex');
  const close = $('communityViewerClose');
  if (close) close.focus();
}

function closeCommunityViewer() {
  const viewer = $('communityViewer');
  if (!viewer || viewer.style.display === 'none') return false;
  setShown(viewer, false);
  const img = $('communityViewerImg');
  if (img) img.removeAttribute('src');
  return true;
}
