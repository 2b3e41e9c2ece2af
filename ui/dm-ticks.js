// Sent, delivered and read marks of messages.
window.VnDmTicks = {
  mark(state) {
    if (state === 'read') return '✓✓';
    if (state === 'delivered') return '✓✓';
    return '✓';
  },
};
