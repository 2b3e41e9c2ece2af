// The title-bar logo answers each click with a short pulse.
document.addEventListener('DOMContentLoaded', () => {
  const logo = document.getElementById('titlebarLogoImg');
  const block = document.getElementById('titlebarLogo');
  if (!logo || !block) return;
  block.addEventListener('click', () => {
    logo.classList.remove('rune-pulse');
    void logo.offsetWidth;
    logo.classList.add('rune-pulse');
  });
});
