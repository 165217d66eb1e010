// bridge: filled in next
