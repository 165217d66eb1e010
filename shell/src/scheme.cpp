// scheme: filled in next
