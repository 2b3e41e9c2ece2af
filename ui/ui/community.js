// The community tab: the frame calls `open` whenever the view is shown.

// The site's community page, from the community tab and the media library's community tiles.
function openCommunitySite() {
  const url = safeExternalUrl(communityPageUrl());
  if (url && window.launcher && typeof window.launcher.openExternal === 'function') {
    Promise.resolve(window.launcher.openExternal(url)).catch(() => {});
  }
}

function wireCommunityPage() {
  const on = (id, type, handler) => {
    const node = $(id);
    if (node) node.addEventListener(type, handler);
  };
  const feed = communityFeedBox();
  if (feed) {
    feed.addEventListener('click', onCommunityFeedClick);
    feed.addEventListener('submit', onCommunityFeedSubmit);
    // Load errors do not bubble: caught on the way down.
    feed.addEventListener('error', onCommunityImageError, true);
  }
  on('communityRefreshBtn', 'click', () => refreshCommunityFeed());
  on('communityCreateBtn', 'click', () => openCommunityCompose());
  on('communityOpenSiteBtn', 'click', openCommunitySite);

  on('communityViewerClose', 'click', () => closeCommunityViewer());
  on('communityViewer', 'click', (event) => {
    if (event.target === event.currentTarget) closeCommunityViewer();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && closeCommunityViewer()) event.preventDefault();
  });

  on('communityComposeClose', 'click', closeCommunityCompose);
  on('communityComposeCancel', 'click', closeCommunityCompose);
  on('communityCompose', 'click', (event) => {
    if (event.target === event.currentTarget) closeCommunityCompose();
  });
  on('communitySourceTabs', 'click', onCommunitySourceClick);
  on('communityShotProfile', 'change', onCommunityProfileChange);
  on('communityShotGrid', 'click', onCommunityShotClick);
  on('communityPickFileBtn', 'click', readyCommunityFilePick);
  on('communityComposePublish', 'click', () => publishCommunityPost());
}

wireCommunityPage();

window.VnCommunity = {
  open: () => refreshCommunityFeed(),
  refresh: () => refreshCommunityFeed(),
  openCompose: () => openCommunityCompose(),
};
